// A panic after start-up leaves a crash report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/startup/crash_reports.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/crash_report/panic.hpp"

namespace velto_app_lib::startup {
namespace {

using context::release_text;

TEST(StartUp, APanicFromHereOnLeavesACrashReportInTheLogFolder) {
  testing::FakeApp fx;
  ASSERT_TRUE(setup_hook(*fx.app));
  // The panic happens on a thread of its own with a known name, so the test's thread lives on to
  // read the report and can check the name in it.
  auto t = velto_base::thread::spawn("velto-test-panic", [] { velto_core::crash_report::panic("a test panic"); });
  ASSERT_TRUE(t);
  // A false join is how the panic shows here: it ended the thread but not the process.
  EXPECT_FALSE(t->join());
  std::vector<std::filesystem::path> reports;
  for (const auto& e : std::filesystem::directory_iterator(fx.dir.path() / "logs" / "crashes")) {
    // Other files in the folder are passed over, so the count below is of reports alone.
    if (e.path().filename().string().starts_with("crash-")) reports.push_back(e.path());
  }
  // An assertion and not an expectation, because `reports[0]` is read right after it.
  ASSERT_EQ(reports.size(), 1u);
  std::ifstream in(reports[0]);
  std::stringstream text;
  text << in.rdbuf();
  auto report = velto_base::json::parse_tree(text.str());
  EXPECT_EQ(report["message"].get<std::string>(), "a test panic");
  EXPECT_EQ(report["thread_name"].get<std::string>(), "velto-test-panic");
  EXPECT_EQ(report["build"].get<std::string>(), release_text());
}

}  // namespace
}  // namespace velto_app_lib::startup
