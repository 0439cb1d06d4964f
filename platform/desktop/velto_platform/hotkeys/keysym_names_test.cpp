// The keysym names the desktops' shortcut settings are given (the portal's triggers, sway's
// bindsym, GNOME's accelerators) are names xkbcommon knows, for every key a chord may hold.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_platform::hotkeys {
namespace {

TEST(KeysymNames, EveryKeyHasOneXkbKnows) {
  for (int i = 0; i <= static_cast<int>(KeyCode::MetaRight); ++i) {
    const auto key = static_cast<KeyCode>(i);
    const std::string name(keysym_name(key));
    EXPECT_NE(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS), XKB_KEY_NoSymbol) << key_code_name(key) << " " << name;
  }
  EXPECT_EQ(keysym_name(KeyCode::Space), "space");
  EXPECT_EQ(keysym_name(KeyCode::KeyM), "m");
  EXPECT_EQ(keysym_name(KeyCode::ControlRight), "Control_R");
}

}  // namespace
}  // namespace velto_platform::hotkeys
