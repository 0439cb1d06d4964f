// gtest before Xlib: Xlib's macros (None) would break gtest's headers.
#include <gtest/gtest.h>

#include "velto_platform/input/x11_input.hpp"
#include "velto_platform/testing/private_x.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velto_platform::input {
namespace {

using velto_platform::testing::PrivateX;

TEST(X11Input, AnotherProgramPastesOurTextAndTheFetchIsSeen) {
  PrivateX x;
  ASSERT_TRUE(x.up()) << "Xvfb could not be started";
  auto ours = open_x11_clipboard();
  ASSERT_TRUE(ours) << ours.error();
  auto target = open_x11_clipboard();  // stands in for the focused application
  ASSERT_TRUE(target) << target.error();

  EXPECT_FALSE((*target)->read_text());  // nobody owns CLIPBOARD yet
  ASSERT_TRUE((*ours)->write_text("dictated «text»"));
  EXPECT_FALSE((*ours)->wait_until_fetched(std::chrono::milliseconds(0)));
  auto pasted = (*target)->read_text();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, "dictated «text»");
  EXPECT_TRUE((*ours)->wait_until_fetched(std::chrono::milliseconds(2000)));

  // The target copies an image; our snapshot reads it and we can serve it back.
  ClipboardImage png{0, 0, "image/png", {0x89, 'P', 'N', 'G', 1, 2, 3}};
  ASSERT_TRUE((*target)->write_image(png));
  auto snap = (*ours)->read_image();
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->bytes, png.bytes);
  EXPECT_FALSE((*ours)->read_text());
  ASSERT_TRUE((*ours)->write_image(*snap));
  EXPECT_EQ((*target)->read_image()->bytes, png.bytes);
}

TEST(X11Input, SimulatedKeysReachTheServer) {
  PrivateX x;
  ASSERT_TRUE(x.up());
  auto keys = open_x11_keyboard();
  ASSERT_TRUE(keys) << keys.error();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
  auto down = [&] {
    char map[32];
    XQueryKeymap(d, map);
    return (map[ctrl / 8] & (1 << (ctrl % 8))) != 0;
  };
  ASSERT_TRUE((*keys)->press(Key::Control));
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = down();
    if (!seen) usleep(5000);
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE((*keys)->release(Key::Control));
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = !down();
    if (!up) usleep(5000);
  }
  EXPECT_TRUE(up);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace velto_platform::input
