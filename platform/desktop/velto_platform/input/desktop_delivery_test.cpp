#include "velto_platform/input/desktop_delivery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto_platform::input {
namespace {

WaylandGlobals globals(std::initializer_list<const char*> names) {
  WaylandGlobals g;
  for (const char* n : names) g.offered[n] = 1;
  return g;
}

// The sessions this program meets, as they offer themselves here: sway, KWin 5.27, mutter 43,
// an X11 desktop, a Wayland compositor with nothing for us, and no desktop at all.
TEST(DeliveryPlan, ChoosesFromWhatTheSessionOffers) {
  const auto sway = globals({"wl_seat", "zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                             "zwlr_foreign_toplevel_manager_v1", "zwlr_layer_shell_v1"});
  const auto kwin = globals({"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"});
  const auto mutter = globals({"wl_seat", "gtk_shell1"});
  // GNOME 43's portal is version 1 too; a newer one keeps the user's answer.
  const RemoteDesktopOffer kde{1, 7}, gnome{2, 7}, no_keyboard{2, 2};
  struct Case {
    const char* desktop;
    SessionOffer offer;
    KeysBackend keys;
    ClipboardBackend clipboard;
    bool focus_known;
    const char* keys_limit_has;
  };
  const Case cases[] = {
      {"sway", {sway, std::nullopt, false, false}, KeysBackend::VirtualKeyboard, ClipboardBackend::DataControl, true,
       "virtual keyboard"},
      // Virtual keyboard first, where both are offered: it needs no session of the portal's.
      {"sway with a portal", {sway, gnome, true, false}, KeysBackend::VirtualKeyboard, ClipboardBackend::DataControl,
       true, "virtual keyboard"},
      {"KWin", {kwin, kde, false, true}, KeysBackend::Portal, ClipboardBackend::DataControl, true,
       "cannot remember its permission"},
      {"KWin without its scripting", {kwin, kde, false, false}, KeysBackend::Portal, ClipboardBackend::DataControl,
       false, "cannot remember its permission"},
      {"a newer mutter", {mutter, gnome, true, false}, KeysBackend::Portal, ClipboardBackend::X11, false,
       "keeps that permission"},
      {"mutter without Xwayland", {mutter, gnome, false, false}, KeysBackend::Portal, ClipboardBackend::Unavailable,
       false, "keeps that permission"},
      {"a portal without a keyboard", {mutter, no_keyboard, true, false}, KeysBackend::Unavailable,
       ClipboardBackend::X11, false, "no virtual keyboard and no remote-desktop portal"},
      {"X11", {std::nullopt, std::nullopt, true, false}, KeysBackend::XTest, ClipboardBackend::X11, true, "XTest"},
      {"nothing", {std::nullopt, std::nullopt, false, false}, KeysBackend::Unavailable, ClipboardBackend::Unavailable,
       false, "no desktop session"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_delivery(c.offer);
    EXPECT_EQ(plan.keys, c.keys) << c.desktop;
    EXPECT_EQ(plan.clipboard, c.clipboard) << c.desktop;
    EXPECT_EQ(plan.focus_known, c.focus_known) << c.desktop;
    EXPECT_NE(plan.keys_limit.find(c.keys_limit_has), std::string::npos) << c.desktop << ": " << plan.keys_limit;
    // Each says in one sentence what it cannot do here.
    for (const auto& limit : {plan.keys_limit, plan.clipboard_limit}) {
      EXPECT_TRUE(!limit.empty() && limit.back() == '.') << c.desktop << ": " << limit;
      EXPECT_EQ(limit.find(". "), std::string::npos) << c.desktop << ": " << limit;
    }
  }
}

}  // namespace
}  // namespace velto_platform::input
