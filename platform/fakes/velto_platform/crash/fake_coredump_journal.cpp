/*
 * Serves coredump records from memory; a set error takes precedence over the records until it is
 * cleared with nullopt.
 */
#include "velto_platform/crash/fake_coredump_journal.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::crash {

void FakeCoredumpJournal::set_records(std::vector<CoredumpRecord> records) {
  velto_base::sync::LockGuard lock(mutex_);
  records_ = std::move(records);
}

void FakeCoredumpJournal::set_error(std::optional<std::string> error) {
  velto_base::sync::LockGuard lock(mutex_);
  error_ = std::move(error);
}

std::expected<std::vector<CoredumpRecord>, std::string> FakeCoredumpJournal::recent(std::chrono::seconds,
                                                                                    std::size_t limit) {
  velto_base::sync::LockGuard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  // The time window is ignored and the records keep the order they were set in. With five records,
  // a limit of 3 returns the first three and a limit of 10 returns all five.
  std::vector<CoredumpRecord> out(records_.begin(),
                                  records_.begin() + static_cast<std::ptrdiff_t>(std::min(limit, records_.size())));
  return out;
}

}  // namespace velto_platform::crash
