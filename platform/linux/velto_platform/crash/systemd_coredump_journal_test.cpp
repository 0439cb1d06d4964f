#include <gtest/gtest.h>

#include "velto_platform/crash/systemd_coredump_journal.hpp"

namespace velto_platform::crash {
namespace {

// Whatever this machine has (a journal or none), a query answers and keeps to its limit.
TEST(SystemdCoredumpJournal, AnswersWithinItsLimitOnAnyMachine) {
  auto journal = systemd_coredump_journal();
  auto records = journal->recent(std::chrono::hours(24 * 30), 5);
  if (records) {
    EXPECT_LE(records->size(), 5u);
    for (const auto& r : *records) EXPECT_FALSE(r.cursor.empty());
  } else {
    EXPECT_FALSE(records.error().empty());
  }
}

}  // namespace
}  // namespace velto_platform::crash
