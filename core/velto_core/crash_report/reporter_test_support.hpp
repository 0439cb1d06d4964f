#pragma once
// For tests only: the crash reporter tests' folder, coredump journal and sink, with a previous
// run to attribute crashes to.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/crash_report/reporter.hpp"
#include "velto_core/crash_report/testing_sink.hpp"
#include "velto_platform/crash/fake_coredump_journal.hpp"

namespace velto_core::crash_report::reporter_tests {

inline constexpr std::uint64_t kNow = 1800000000000;
inline constexpr std::uint64_t kDay = 86400000;

struct ReporterFixture : ::testing::Test {
  ReporterFixture();
  ~ReporterFixture() override;
  void SetUp() override;

  // Saves a panic report of the previous run's build.
  void panic_file(std::uint64_t ms, std::uint32_t pid, const char* message);
  // A coredump of this program with a two-thread stack trace.
  static velto_platform::crash::CoredumpRecord coredump(std::string cursor, std::uint32_t pid, std::string signal);

  velto_base::testing::TempDir dir;
  std::filesystem::path crashes = dir.path() / "crashes";
  std::shared_ptr<velto_platform::crash::FakeCoredumpJournal> journal =
      std::make_shared<velto_platform::crash::FakeCoredumpJournal>();
  CrashReporter reporter;
  CrashCollectingSink sink;
};

}  // namespace velto_core::crash_report::reporter_tests
