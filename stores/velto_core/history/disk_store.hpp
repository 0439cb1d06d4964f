#pragma once
// History in history.redb: an SQLite file with two tables, the records by trace id and the
// time index by (stamp, trace id). One writer at a time; every operation is one transaction.
// The file carries its layout's version (PRAGMA user_version); a file of a newer layout is
// only read, and so is a file that cannot be written: history is still listed.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/trace_store.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velto_core::history {

class DiskTraceStore final : public TraceStore {
 public:
  ~DiskTraceStore() override;
  DiskTraceStore(const DiskTraceStore&) = delete;
  DiskTraceStore& operator=(const DiskTraceStore&) = delete;

  [[nodiscard]] StoreResult<void> insert(HistoryEntry entry) override;
  [[nodiscard]] StoreResult<std::uint64_t> next_trace_timestamp() override;
  [[nodiscard]] StoreResult<std::vector<HistoryEntry>> recent(std::size_t limit) override;
  [[nodiscard]] StoreResult<std::optional<HistoryEntry>> get(std::string_view trace_id) override;
  [[nodiscard]] StoreResult<std::size_t> scrub_expired_history_texts(std::uint32_t retention_days, std::uint64_t now_unix_ms) override;
  [[nodiscard]] StoreResult<std::size_t> bound_texts_to_recent() override;
  [[nodiscard]] StoreResult<std::vector<UsageSample>> usage_samples() override;
  [[nodiscard]] StoreResult<std::optional<std::uint64_t>> oldest_inserted_at() override;

  // Why this store refuses every write (a file of a newer layout, or one that cannot be written:
  // a full disk, a read-only file, folder or disk), in plain words; none when it writes.
  [[nodiscard]] std::optional<std::string> write_refusal() const;

  // For tests of the clock's edge.
  void set_last_stamp_for_test(std::uint64_t v) { last_stamp_ = v; }

 private:
  friend StoreResult<std::shared_ptr<DiskTraceStore>> open_trace_store(const std::filesystem::path& path);
  struct Statements;
  explicit DiskTraceStore(sqlite3* db);

  [[nodiscard]] StoreResult<std::size_t> bound_locked() VELTO_REQUIRES(mu_);
  // Reads, clears and rewrites one record; true when it held text. Call under `mu_`.
  [[nodiscard]] StoreResult<bool> clear_texts_locked(const std::string& id) VELTO_REQUIRES(mu_);
  [[nodiscard]] StoreResult<void> writable() const;
  // A record this build cannot read is passed over, and logged once per run.
  void skip_unreadable_locked(std::string_view id, std::string_view error, std::string_view during)
      VELTO_REQUIRES(mu_);

  // An entry a listing decoded and the stored document it came from. A listing shows mostly the
  // same newest entries again, and decoding their documents was most of its cost; a document
  // whose bytes are unchanged is not decoded again.
  struct Listed {
    std::string doc;
    HistoryEntry entry;
  };
  static constexpr std::size_t kListedKept = 64;

  // Also serialises every use of the connection and its statements, which are set at
  // construction and kept until the store closes.
  velto_base::sync::Mutex mu_;
  sqlite3* const db_;
  std::unordered_map<std::string, Listed> listed_ VELTO_GUARDED_BY(mu_);  // what the last listing decoded, by trace id
  std::unordered_set<std::string> skipped_ VELTO_GUARDED_BY(mu_);  // records already logged as unreadable
  // The file's layout version when newer than this build's, else 0; set while opening, before
  // the store is shared.
  std::uint64_t newer_layout_ = 0;
  // Why the file cannot be written, when it is only read for that; set while opening.
  std::optional<StoreFailureCause> refusal_;
  std::unique_ptr<Statements> st_;
  std::atomic<std::uint64_t> last_stamp_{0};
};

}  // namespace velto_core::history
