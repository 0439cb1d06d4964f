#include "velto_app_lib/settings_commands/recording_commands.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace json = velto_base::json;

// The epoch goes to the dictation driver's cell as it is, the last one winning; anything but
// an unsigned integer is refused before it gets there.
TEST(KeepRecording, StoresTheEpochForTheDriver) {
  dictation::testing::Rig rig;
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

// The build's facts in their order; a restart is refused while something records and otherwise
// asks the shell to exit with the restart marked.
TEST(AppInfo, FactsAndTheRestart) {
  dictation::testing::Rig rig;
  ASSERT_TRUE(rig.start());
  commands::Registry registry;
  register_app_info_commands(registry);
  auto info = registry.run(*rig.fx.app, "get_app_info", json::Value{});
  ASSERT_TRUE(info);
  auto parsed = json::parse(*info);
  ASSERT_TRUE(parsed);
  const auto members = parsed->members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "version");
  EXPECT_EQ(members[1].key, "gitSha");
  EXPECT_EQ(members[2].key, "buildTimestamp");
  EXPECT_EQ(members[2].value.as_string().size(), 17u);
  EXPECT_EQ(*registry.run(*rig.fx.app, "get_reduce_transparency_preferred", json::Value{}), "false");

  rig.fx.app->process().capture->in_flight.store(1);
  auto refused = registry.run(*rig.fx.app, "restart_velto", json::Value{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Finish the meeting or dictation first.");
  EXPECT_FALSE(rig.fx.app->process().restart_after_exit.load());
  rig.fx.app->process().capture->in_flight.store(0);
  ASSERT_TRUE(registry.run(*rig.fx.app, "restart_velto", json::Value{}));
  EXPECT_TRUE(rig.fx.app->process().restart_after_exit.load());
  velto_base::sync::LockGuard lock(rig.fx.desk.shell->mutex);
  EXPECT_EQ(rig.fx.desk.shell->exit_status, 0);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
