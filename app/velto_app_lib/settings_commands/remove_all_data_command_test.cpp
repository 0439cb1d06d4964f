// "Remove all data" through its command: the refusals, and a wipe that brings the calendar and
// meeting sides to rest before it deletes the folders and the stored secrets, then quits.
#include "velto_app_lib/settings_commands/remove_all_data_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_base/testing/scoped_env.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
using calendar::testing::CalendarRig;
using calendar::testing::meeting_at;

// A calendar rig with an empty meeting state and the full set of settings commands, so the tests
// go through the registry by name just as a caller would. The cache folder below lies in the
// base's temporary directory, which exists by then because bases are built before members.
struct WipeRig : CalendarRig {
  WipeRig() {
    app->states().meetings = std::make_shared<meeting::MeetingState>();
    settings_commands::register_settings_commands(registry);
  }
  commands::Reply run() { return registry.run(*app, "remove_all_data", velto_base::json::Value{}); }

  // The model caches of this run, never the machine's.
  velto_base::testing::ScopedEnv hub{"HF_HUB_CACHE", (dir.path() / "hub").string()};
  commands::Registry registry;
};

TEST(RemoveAllDataCommand, RefusesWhileAMeetingRecordsAndChangesNothing) {
  WipeRig rig;
  // The content does not matter; the refusal is judged by whether the file still exists.
  std::ofstream(rig.dir.path() / "data" / "history.redb") << "keep";
  // Only the session counter is raised while the meeting state stays idle, so the counter alone
  // has to be enough for the refusal.
  rig.app->process().meeting_session_active.store(1);
  auto refused = rig.run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStopMeetingFirst);
  EXPECT_TRUE(fs::exists(rig.dir.path() / "data" / "history.redb"));
  velto_base::sync::LockGuard lock(rig.app->states().meetings->lock);
  // The flag is raised by the meeting side's stop, so finding it down shows that the refusal came
  // before any stop.
  EXPECT_FALSE(rig.app->states().meetings->removing_data);
}

TEST(RemoveAllDataCommand, BringsEverySideToRestWipesAndQuits) {
  WipeRig rig;
  // The event begins 30'000 after the rig's present, near enough for the tick below to put up a
  // prompt.
  const auto start = rig.now() + 30'000;
  rig.connect_google({meeting_at("e1", start, start + 1'800'000)});
  (void)calendar::calendar_watcher_round(*rig.app);
  calendar::calendar_prompt_tick(*rig.app, rig.now());
  {
    velto_base::sync::LockGuard lock(rig.state->prompt_lock);
    // Without a prompt on screen here, the later check that it was withdrawn would pass for
    // nothing.
    ASSERT_TRUE(rig.state->prompt);
  }
  bool level_test_stopped = false;
  {
    auto& m = *rig.app->states().meetings;
    velto_base::sync::LockGuard lock(m.lock);
    m.level_test_stop = [&] { level_test_stopped = true; };
    m.pending_description = "planning";
  }
  const fs::path data = rig.dir.path() / "data";
  fs::create_directories(data / "meetings");
  // The three files hold 100, 50 and 7 bytes, which gives the 157 the reply is measured against.
  std::ofstream(data / "meetings" / "meetings.redb") << std::string(100, 'm');
  std::ofstream(data / "history.redb") << std::string(50, 'h');
  fs::create_directories(rig.dir.path() / "logs");
  std::ofstream(rig.dir.path() / "logs" / "velto.log") << std::string(7, 'l');
  (void)rig.secrets->store({"ai.velto.app", "api_key:openai"}, "sk", velto_platform::secret::SecretForm::Text);

  auto reply = rig.run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->starts_with(R"({"freedBytes":)")) << *reply;
  EXPECT_TRUE(reply->ends_with(R"(,"notRemoved":[]})")) << *reply;
  // The prefix {"freedBytes": is 14 characters long, so the number starts at index 14 and stoull
  // stops at the comma after it. At least 157 rather than exactly, since the folders may hold
  // files beyond the three written here.
  EXPECT_GE(std::stoull(reply->substr(14)), 157u);

  EXPECT_FALSE(fs::exists(data));
  // The logs lie beside the data folder, not in it, so they go only if the wipe handles them in
  // their own right.
  EXPECT_FALSE(fs::exists(rig.dir.path() / "logs"));
  // The star unwraps the read itself, which has to succeed; the negation then asks that it found
  // no secret.
  EXPECT_FALSE(*rig.secrets->read({"ai.velto.app", "api_key:openai"}));
  EXPECT_FALSE(*rig.secrets->read({"ai.velto.app", "calendar:google"}));
  // The calendar stopped offering and forgot its accounts; the prompt on screen was withdrawn.
  EXPECT_TRUE(rig.state->removing_data.load());
  {
    velto_base::sync::LockGuard lock(rig.state->prompt_lock);
    EXPECT_FALSE(rig.state->prompt);
  }
  {
    velto_base::sync::LockGuard lock(rig.state->providers_lock);
    EXPECT_TRUE(rig.state->providers.empty());
  }
  {
    auto& st = *rig.app->states().settings;
    velto_base::sync::LockGuard lock(st.settings_lock);
    // Looked up in memory, because deleting the settings file would not by itself empty the
    // running config.
    EXPECT_TRUE(st.config.calendar_accounts.empty());
  }
  // The meeting side refuses its stores from now on, and its level test was stopped.
  EXPECT_TRUE(level_test_stopped);
  {
    auto& m = *rig.app->states().meetings;
    velto_base::sync::LockGuard lock(m.lock);
    // Still up after the reply: the wipe does not lower it again.
    EXPECT_TRUE(m.removing_data);
    EXPECT_TRUE(m.pending_description.empty());
  }
  // The exit may come after the reply, so the test waits for it and then checks its status.
  EXPECT_EQ(rig.desk.shell->wait_exit(), 0);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
