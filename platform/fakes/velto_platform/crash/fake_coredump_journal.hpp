/*
 * Tests load records or an error through the setters, and the code under test reads them back
 * through recent. The mutex covers both fields, so a test may change them while another thread is
 * reading.
 */
#pragma once
// A journal of made-up coredump records for tests.
#include <optional>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/crash/coredump_journal.hpp"

namespace velto_platform::crash {

class FakeCoredumpJournal final : public CoredumpJournal {
 public:
  void set_records(std::vector<CoredumpRecord> records);
  void set_error(std::optional<std::string> error);
  [[nodiscard]] std::expected<std::vector<CoredumpRecord>, std::string> recent(std::chrono::seconds window,
                                                                               std::size_t limit) override;

 private:
  velto_base::sync::Mutex mutex_;
  std::vector<CoredumpRecord> records_ VELTO_GUARDED_BY(mutex_);
  std::optional<std::string> error_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace velto_platform::crash
