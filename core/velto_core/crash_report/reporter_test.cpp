#include "velto_core/crash_report/reporter.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_core/crash_report/reporter_test_support.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/read_file.hpp"

namespace velto_core::crash_report {
namespace {

using reporter_tests::kDay;
using reporter_tests::kNow;
using reporter_tests::ReporterFixture;
using velto_base::testing::read_file;

TEST_F(ReporterFixture, FirstRunRemembersOldCrashesAndHandsOverOnlyAttributableOnes) {
  panic_file(kNow - 5000, 999, "old run");
  panic_file(kNow - 4000, 1111, "previous run");
  panic_file(kNow - 3000, 2222, "this run");
  crash_reporter_run(reporter, sink, kNow);
  ASSERT_EQ(sink.crashes.size(), 2u);
  EXPECT_EQ(sink.crashes[0].message, "previous run");
  EXPECT_EQ(sink.crashes[1].message, "this run");
  auto keys = read_reported(read_file(crashes / "reported.json"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 3u);

  // Handed over once, never again.
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 2u);
}

TEST_F(ReporterFixture, TenPerPassAndTheRestNextPass) {
  std::filesystem::create_directories(crashes);
  std::ofstream(crashes / "reported.json") << "[]";
  for (int i = 0; i < 12; ++i) panic_file(kNow + static_cast<std::uint64_t>(i), 5, "x");
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 10u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 12u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 12u);
}

TEST_F(ReporterFixture, AReportedFileLargerThanAnyListIsNotReadAndCountsAsNone) {
  std::filesystem::create_directories(crashes);
  // An empty list, padded past the bound: read whole, it would say every crash is still unsent.
  std::ofstream(crashes / "reported.json") << "[" << std::string((1u << 20) + 1, ' ') << "]";
  for (int i = 0; i < 3; ++i) panic_file(kNow + static_cast<std::uint64_t>(i), 5, "x");
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_TRUE(sink.crashes.empty());  // as on a first run: what was there is remembered, not sent
  auto keys = read_reported(read_file(crashes / "reported.json"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 3u);
}

TEST_F(ReporterFixture, RememberedCrashFilesAgeOutAndGoneCrashesLoseTheirKeysFirst) {
  std::filesystem::create_directories(crashes);
  // 512 remembered keys of crashes that no source holds any more.
  std::string keys = "[";
  for (int i = 0; i < 512; ++i) keys += (i ? ",\"" : "\"") + std::string("panic:gone-") + std::to_string(i) + "\"";
  std::ofstream(crashes / "reported.json") << keys << "]";
  panic_file(kNow - 31 * kDay, 7, "old");
  panic_file(kNow - 1 * kDay, 7, "recent");
  crash_reporter_run(reporter, sink, kNow);
  ASSERT_EQ(sink.crashes.size(), 2u);
  auto remembered = *read_reported(read_file(crashes / "reported.json"));
  EXPECT_EQ(remembered.size(), 512u);
  // The two live keys survived; the oldest gone keys made room.
  EXPECT_EQ(remembered.back(), "panic:crash-" + std::to_string(kNow - kDay) + ".json");
  EXPECT_EQ(remembered.front(), "panic:gone-2");
  EXPECT_FALSE(std::filesystem::exists(crashes / ("crash-" + std::to_string(kNow - 31 * kDay) + ".json")));
  EXPECT_TRUE(std::filesystem::exists(crashes / ("crash-" + std::to_string(kNow - kDay) + ".json")));
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 2u);
}

TEST_F(ReporterFixture, ABrokenReportedFileCountsAsNoneAndSaveFailuresWarnOnce) {
  velto_base::logging::CaptureSink logs;
  std::filesystem::create_directories(crashes);
  std::ofstream(crashes / "reported.json") << "{\"not\": \"a list\"}";
  panic_file(kNow, 999, "unattributable");
  journal->set_error("journal unreadable");
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_TRUE(sink.crashes.empty());
  EXPECT_EQ(logs.find("could not read the coredump journal; native crashes are not reported").size(), 1u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(logs.find("could not read the coredump journal; native crashes are not reported").size(), 1u);
}

}  // namespace
}  // namespace velto_core::crash_report
