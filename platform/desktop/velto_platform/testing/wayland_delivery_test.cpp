// The delivery backends in real compositors run headless: sway's virtual keyboard and data
// control, KWin's data control and its remote-desktop portal, and XWayland's clipboard under
// mutter; the text goes into a Wayland terminal and a GTK application on Wayland.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "velto_platform/input/desktop_delivery.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"
#include "velto_platform/input/x11_input.hpp"
#include "velto_platform/testing/private_wayland.hpp"

namespace velto_platform::input {
namespace {

using namespace std::chrono_literals;
using testing::Compositor;
using testing::eventually;
using testing::PrivateWayland;

#define SKIP_WITHOUT(session)                \
  if (!(session).up()) {                     \
    GTEST_SKIP() << (session).why_not();     \
  }

// Ctrl (+Shift) + V, as a person pastes.
void paste(CodeKeyboard& k, bool shift) {
  std::vector<Key> chord{Key::Control};
  if (shift) chord.push_back(Key::Shift);
  for (auto key : chord) ASSERT_TRUE(k.press(key));
  ASSERT_TRUE(k.click(Key::V));
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) ASSERT_TRUE(k.release(*it));
}

void type_letters(CodeKeyboard& k, std::initializer_list<std::uint32_t> codes) {
  for (auto c : codes) {
    ASSERT_TRUE(k.key_code(c, true));
    ASSERT_TRUE(k.key_code(c, false));
  }
}

std::shared_ptr<CodeKeyboard> keyboard_of(const PrivateWayland& session) {
  if (session.kind() == Compositor::Sway) {
    auto k = open_wayland_keyboard();
    return k ? *k : nullptr;
  }
  auto offer = probe_remote_desktop_portal();
  if (!offer) return nullptr;
  auto k = open_portal_keyboard(*offer, {session.root() / "token", 2000ms});
  if (auto why = portal_keyboard_ready(*k, 20s)) {
    ADD_FAILURE() << *why;
    return nullptr;
  }
  return k;
}

class InCompositor : public ::testing::TestWithParam<Compositor> {};

// A fresh device's first keys are the paste keys: they must arrive, in a terminal (Ctrl+Shift+V)
// and in a GTK application (Ctrl+V), and keys typed after them go to the same window.
TEST_P(InCompositor, PasteKeysOfAFreshKeyboardReachTheTerminalAndTheGtkApplication) {
  PrivateWayland session(GetParam());
  SKIP_WITHOUT(session);
  session.enter();
  auto clipboard = open_wayland_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();

  testing::TerminalTarget terminal(session);
  ASSERT_TRUE(terminal.ready()) << session.log();
  ASSERT_TRUE((*clipboard)->write_text("hello terminal"));
  auto keys = keyboard_of(session);
  ASSERT_TRUE(keys);
  paste(*keys, true);
  EXPECT_TRUE(eventually([&] { return terminal.received() == "hello terminal"; }, 5s)) << terminal.received();

  testing::GtkTarget gtk(session);
  ASSERT_TRUE(gtk.ready()) << session.log();
  ASSERT_TRUE((*clipboard)->write_text("hello gtk"));
  paste(*keys, false);
  // GTK inserts a paste once the text has come, a typed key at once: type after the text.
  ASSERT_TRUE(eventually([&] { return gtk.received() == "hello gtk"; }, 5s)) << gtk.received();
  type_letters(*keys, {KEY_SPACE, KEY_O, KEY_K});
  EXPECT_TRUE(eventually([&] { return gtk.received() == "hello gtk ok"; }, 5s)) << gtk.received();
}

// The program's own choice on this desktop, as start-up makes it.
velto_platform::input::Delivery open_desktop_delivery(const PrivateWayland& session) {
  return open_delivery(plan_delivery(probe_session()), {{session.root() / "token", 2000ms}, session.root()});
}

// What another program copied is read, what we put there another program pastes (text, an
// image, the primary selection), and the focused program's paste keys are the compositor's word.
TEST_P(InCompositor, TheClipboardIsSharedWithOtherProgramsAndTheFocusedOneIsKnown) {
  PrivateWayland session(GetParam());
  SKIP_WITHOUT(session);
  session.enter();
  auto delivery = open_desktop_delivery(session);
  ASSERT_EQ(delivery.plan.clipboard, ClipboardBackend::DataControl);
  ASSERT_TRUE(delivery.plan.focus_known);
  auto& clipboard = *delivery.clipboard;

  auto copier = session.start({"wl-copy", "--foreground", "copied elsewhere"});
  EXPECT_TRUE(eventually([&] { return clipboard.read_text() == std::string("copied elsewhere"); }, 5s));
  ASSERT_TRUE(clipboard.write_text("ours"));
  EXPECT_EQ(session.run({"wl-paste", "--no-newline"}), "ours");
  const ClipboardImage png{0, 0, "image/png", {0x89, 'P', 'N', 'G', 0, 1, 2, 3}};
  ASSERT_TRUE(clipboard.write_image(png));
  EXPECT_EQ(session.run({"wl-paste", "--type", "image/png"}), std::string(png.bytes.begin(), png.bytes.end()));
  ASSERT_TRUE(clipboard.write_primary_text("selected"));
  EXPECT_EQ(session.run({"wl-paste", "--primary", "--no-newline"}), "selected");

  testing::TerminalTarget terminal(session);
  ASSERT_TRUE(terminal.ready());
  EXPECT_TRUE(eventually([&] { return clipboard.watch_focused_paste().keys == PasteKeys::ControlShiftV; }, 5s));
  testing::GtkTarget gtk(session);
  ASSERT_TRUE(gtk.ready());
  EXPECT_TRUE(eventually([&] { return clipboard.watch_focused_paste().keys == PasteKeys::Chosen; }, 5s));
  (void)clipboard.wait_until_fetched(0ms);
}

INSTANTIATE_TEST_SUITE_P(Compositors, InCompositor, ::testing::Values(Compositor::Sway, Compositor::Kwin),
                         [](const auto& p) { return std::string(testing::compositor_name(p.param)); });

}  // namespace
}  // namespace velto_platform::input

namespace velto_platform::input {
namespace {

// GNOME's compositor run headless, as far as it goes. It has no data control, so the clipboard
// is XWayland's; its keys are the remote-desktop portal's, whose start waits for the user's
// answer in a dialog no one can answer here. Whether a Wayland program pastes what XWayland
// holds cannot be seen headless: mutter gives a window the keyboard focus only after a person's
// input, and a Wayland program sees the clipboard only while it has the focus.
TEST(Gnome, ChoosesThePortalsKeysAndXWaylandsClipboardAndThePortalWaitsForTheUser) {
  PrivateWayland session(Compositor::Mutter);
  SKIP_WITHOUT(session);
  session.enter();
  const auto offer = probe_session();
  ASSERT_TRUE(offer.remote_desktop);
  const auto plan = plan_delivery(offer);
  EXPECT_EQ(plan.keys, KeysBackend::Portal);
  ASSERT_EQ(plan.clipboard, ClipboardBackend::X11);
  auto delivery = open_delivery(plan, {{session.root() / "token", 500ms}, session.root()});
  ASSERT_TRUE(delivery.clipboard && delivery.keyboard);
  EXPECT_EQ(portal_keyboard_ready(dynamic_cast<CodeKeyboard&>(*delivery.keyboard), 3s), "the desktop has not answered yet");
  EXPECT_FALSE(delivery.keyboard->press(Key::Control));
  // XWayland's clipboard holds what we put there for the other programs of the display.
  ASSERT_TRUE(delivery.clipboard->write_text("through XWayland"));
  auto reader = open_x11_clipboard();
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->read_text(), std::string("through XWayland"));
  std::printf("GNOME's remote-desktop portal: version %u\n", offer.remote_desktop->version);
}

}  // namespace
}  // namespace velto_platform::input
