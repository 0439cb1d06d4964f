#pragma once
// History kept in memory for the session, when the history file cannot be used.
#include <mutex>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_core::history {

class MemoryTraceStore : public TraceStore {
 public:
  [[nodiscard]] StoreResult<void> insert(HistoryEntry entry) override;
  // The process-wide fallback clock: never backwards, may repeat.
  [[nodiscard]] StoreResult<std::uint64_t> next_trace_timestamp() override;
  [[nodiscard]] StoreResult<std::vector<HistoryEntry>> recent(std::size_t limit) override;
  [[nodiscard]] StoreResult<std::optional<HistoryEntry>> get(std::string_view trace_id) override;
  [[nodiscard]] StoreResult<std::size_t> scrub_expired_history_texts(std::uint32_t retention_days, std::uint64_t now_unix_ms) override;
  [[nodiscard]] StoreResult<std::size_t> bound_texts_to_recent() override;
  [[nodiscard]] StoreResult<std::vector<UsageSample>> usage_samples() override;
  [[nodiscard]] StoreResult<std::optional<std::uint64_t>> oldest_inserted_at() override;

 private:
  velto_base::sync::Mutex mu_;
  std::vector<HistoryEntry> entries_ VELTO_GUARDED_BY(mu_);  // in first-insert order
};

// Clears the texts of every entry past the 20 newest (stable by stamp); returns how many.
std::size_t strip_texts_beyond_recent(std::vector<HistoryEntry>& entries);

}  // namespace velto_core::history
