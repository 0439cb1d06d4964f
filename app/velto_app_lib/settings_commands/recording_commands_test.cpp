#include "velto_app_lib/settings_commands/recording_commands.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/hotkey/dictation_test_support.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace json = velto_base::json;

// The epoch goes to the dictation driver's cell as it is, the last one winning; anything but
// an unsigned integer is refused before it gets there.
TEST(KeepRecording, StoresTheEpochForTheDriver) {
  hotkey::testing::Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  commands::Registry registry;
  register_recording_commands(registry);
  auto run = [&](const char* args) { return registry.run(*rig.fx.app, "keep_recording", *json::parse(args)); };
  EXPECT_EQ(*run(R"({"epoch":7})"), "null");
  EXPECT_EQ(*run(R"({"epoch":18446744073709551615})"), "null");
  EXPECT_EQ(state->keep_recording_token->load(), 18446744073709551615u);
  for (const char* bad : {R"({"epoch":-1})", R"({"epoch":1.5})", R"({"epoch":"3"})", "{}"}) {
    auto r = run(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("`epoch`"), std::string::npos) << r.error();
  }
  EXPECT_EQ(state->keep_recording_token->load(), 18446744073709551615u);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
