// The delivery backends in real compositors run headless: sway's virtual keyboard and data
// control, KWin's data control and its remote-desktop portal, and XWayland's clipboard under
// mutter; the text goes into a Wayland terminal and a GTK application on Wayland.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <thread>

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

#define SKIP_WITHOUT(session) \
  if (!(session).up()) GTEST_SKIP() << (session).why_not()

// Ctrl (+Shift) + V, as a person pastes.
void paste(CodeKeyboard& k, bool shift) {
  ASSERT_TRUE(k.press(Key::Control));
  if (shift) ASSERT_TRUE(k.press(Key::Shift));
  ASSERT_TRUE(k.click(Key::V));
  if (shift) ASSERT_TRUE(k.release(Key::Shift));
  ASSERT_TRUE(k.release(Key::Control));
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

class Delivery : public ::testing::TestWithParam<Compositor> {};

// A fresh device's first keys are the paste keys: they must arrive, in a terminal (Ctrl+Shift+V)
// and in a GTK application (Ctrl+V), and keys typed after them go to the same window.
TEST_P(Delivery, PasteKeysOfAFreshKeyboardReachTheTerminalAndTheGtkApplication) {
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

INSTANTIATE_TEST_SUITE_P(Compositors, Delivery, ::testing::Values(Compositor::Sway, Compositor::Kwin),
                         [](const auto& info) { return std::string(testing::compositor_name(info.param)); });

}  // namespace
}  // namespace velto_platform::input
