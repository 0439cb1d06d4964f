// Start-up with files from an earlier run: a background start stays hidden unless setup or
// what's new needs the user, and the setup-resumed signal.
#include <gtest/gtest.h>

#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::startup {
namespace {

TEST(StartUp, BackgroundStartsStayHiddenUnlessSetupOrWhatsNewNeedTheUser) {
  const char* finished = R"({"version":1,"setup_step":null,"launch_at_login":false})";
  {
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_FALSE(fx.desk.shell->fake("main")->visible_now());
    EXPECT_EQ(fx.desk.login->enables, 0);
  }
  {
    // Nothing shown, no page to wait for: the program runs the rest of start-up at once.
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    StartupSequence sequence(*fx.app);
    ASSERT_TRUE(sequence.begin());
    EXPECT_FALSE(sequence.main_shown());
  }
  {
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    write_file(fx.dir.path() / "data" / "updater-state.json", R"({"reopen_whats_new":"2.10.4"})");
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_TRUE(fx.desk.shell->fake("main")->visible_now());
    EXPECT_EQ(last_navigation(*fx.desk.shell), "\"home\"");
  }
  {
    // A stale what's-new version is cleared from the file; the start stays hidden.
    testing::FakeApp fx({"--background"});
    write_file(fx.dir.path() / "data" / "config.json", finished);
    write_file(fx.dir.path() / "data" / "updater-state.json", R"({"reopen_whats_new":"2.9.0"})");
    fx.desk.login->enabled = true;
    ASSERT_TRUE(setup_hook(*fx.app));
    EXPECT_FALSE(fx.desk.shell->fake("main")->visible_now());
    EXPECT_EQ(updater::read_updater_state(fx.dir.path() / "data" / "updater-state.json").reopen_whats_new, std::nullopt);
    // An entry that exists is written again on every start.
    EXPECT_EQ(fx.desk.login->enables, 1);
  }
}

TEST(StartUp, TheSetupResumedSignalGoesOnlyWithAStoredStepAndAFile) {
  testing::FakeApp fx;
  write_file(fx.dir.path() / "data" / "config.json", R"({"version":1,"setup_step":{"step":"models"}})");
  velto_base::logging::CaptureSink logs;
  // The setup signals but for a download this machine does not offer (it has no local model
  // server for the notes model).
  auto setup_signals = [](const velto_base::logging::CaptureSink& sink) {
    std::size_t n = 0;
    for (const auto& e : sink.find("usage_signal")) n += e.field("signal").find("NotOffered") == std::string::npos;
    return n;
  };
  ASSERT_TRUE(setup_hook(*fx.app));
  EXPECT_EQ(setup_signals(logs), 1u);

  testing::FakeApp fresh;  // no config.json on disk
  velto_base::logging::CaptureSink logs2;
  ASSERT_TRUE(setup_hook(*fresh.app));
  EXPECT_EQ(setup_signals(logs2), 0u);
}

}  // namespace
}  // namespace velto_app_lib::startup
