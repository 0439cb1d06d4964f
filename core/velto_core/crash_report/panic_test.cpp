#include "velto_core/crash_report/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "velto_core/crash_report/activity.hpp"
#include "velto_core/crash_report/document_test_support.hpp"
#include "velto_core/crash_report/panic_death_test_support.hpp"
#include "velto_core/crash_report/reporter.hpp"
#include "velto_core/crash_report/stderr_log_test_support.hpp"
#include "velto_core/crash_report/testing_sink.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_core::crash_report {
namespace {

using panic_tests::crash_files;
using panic_tests::SharedDir;
using velto_base::testing::read_file;

using CollectingSink = CrashCollectingSink;

// A real panic in a forked child: the file is there, the record reads, the message is fixed.
TEST(PanicDeathTest, APanicOnANamedThreadLeavesOneCrashFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  const auto crashes = dir.path / "crashes";
  EXPECT_EXIT(
      {
        install_panic_hook("2.10.4+abc1234", crashes);
        ActivityGuard g(meeting_activity());
        auto t = velto_base::thread::spawn("velto-meeting-session", [] { panic("the session lost its track twice"); });
        auto r = t->join();
        std::_Exit(r.has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  auto files = crash_files(crashes);
  ASSERT_EQ(files.size(), 1u);
  auto t = read_crash_report(read_file(files[0]), trace::MachineInfo{"linux"});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->message, "the session lost its track twice");
  EXPECT_EQ(t->thread, "velto-meeting-session");
  EXPECT_EQ(t->capability, trace::Capability::Meeting);
  ASSERT_TRUE(t->location.has_value());
  // The build names the file relative to the build folder or absolute; either way no user folder.
  EXPECT_NE(t->location->find("panic_test.cpp:"), std::string::npos) << *t->location;
  EXPECT_EQ(t->location->find("/home/"), std::string::npos) << *t->location;
  const auto json = velto_base::json::parse(read_file(files[0]));
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(member(*json, "backtrace").as_string().empty());
  EXPECT_EQ(flag(*json, "message_static"), true);

  // The next run's reporter hands the crash to the sink once, and never again.
  CollectingSink sink;
  CrashReporter reporter;
  reporter.config.crashes_dir = crashes;
  reporter.previous = RunMarker{static_cast<std::uint32_t>(member(*json, "pid").as_unsigned()), "2.10.4+abc1234",
                                trace::Capability::Meeting};
  crash_reporter_run(reporter, sink, member(*json, "unix_ms").as_unsigned());
  crash_reporter_run(reporter, sink, member(*json, "unix_ms").as_unsigned());
  ASSERT_EQ(sink.crashes.size(), 1u);
  EXPECT_EQ(sink.crashes[0].message, "the session lost its track twice");
}

TEST(PanicDeathTest, TerminateIsCapturedAndThePreviousHandlerStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  const auto crashes = dir.path / "crashes";
  EXPECT_DEATH(
      {
        std::set_terminate([] {
          std::fputs("previous handler ran\n", stderr);
          std::abort();
        });
        install_panic_hook("2.10.4+abc1234", crashes);
        std::thread([] { throw std::runtime_error("open /home/ana/secret.txt failed"); }).join();
      },
      "previous handler ran");
  auto files = crash_files(crashes);
  ASSERT_EQ(files.size(), 1u);
  const auto json = velto_base::json::parse(read_file(files[0]));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(member(*json, "message").as_string(), "open /home/ana/secret.txt failed");
  EXPECT_EQ(flag(*json, "message_static"), false);
  EXPECT_TRUE(member(*json, "location").is_null());
}

TEST(PanicDeathTest, AFormattedPanicIsLoggedWithoutPathsOrSecrets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir dir;
  EXPECT_DEATH(
      {
        log_to_stderr("child");
        install_panic_hook("1.0.0", dir.path / "crashes");
        []() noexcept { panic_formatted("could not open /home/ana/notes.txt with api_key=sk-SENTINEL"); }();
      },
      "message=could not open <path redacted> with api_key=\\*\\*\\*REDACTED\\*\\*\\*");
  auto files = crash_files(dir.path / "crashes");
  ASSERT_EQ(files.size(), 1u);
}

}  // namespace
}  // namespace velto_core::crash_report
