#pragma once
// Everything that reads or changes dictation history goes through TraceStore: the disk store
// (history.redb, SQLite) or, when that cannot be had, the in-memory store for the session.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/history/entry.hpp"

namespace velto_core::history {

// Why the file could not be used, as far as the user can act on it.
enum class StoreFailureCause : std::uint8_t { Unknown, DiskFull, ReadOnly, NoAccess, Damaged, Busy, NewerFile, Mismatch, DiskError };

struct TraceStoreError {
  enum class Kind : std::uint8_t { Open, Operation, Codec };
  Kind kind = Kind::Operation;
  std::string path;  // Open only
  std::string message;
  StoreFailureCause cause = StoreFailureCause::Unknown;

  static TraceStoreError open(std::string path, std::string message,
                              StoreFailureCause cause = StoreFailureCause::Unknown) {
    return {Kind::Open, std::move(path), std::move(message), cause};
  }
  static TraceStoreError operation(std::string message, StoreFailureCause cause = StoreFailureCause::Unknown) {
    return {Kind::Operation, {}, std::move(message), cause};
  }
  static TraceStoreError codec(std::string message) { return {Kind::Codec, {}, std::move(message), StoreFailureCause::Damaged}; }
  std::string text() const;
  // The cause in plain words, to finish "… because {}": "the disk is full".
  std::string_view in_words() const;
};

template <class T>
using StoreResult = std::expected<T, TraceStoreError>;

struct UsageSample {
  std::optional<std::uint64_t> e2e_ms;
  std::optional<std::uint64_t> cleanup_ms;
  std::uint64_t inserted_at_unix_ms = 0;
  std::uint32_t words_dictated = 0;
  friend bool operator==(const UsageSample&, const UsageSample&) = default;
};

// Entries whose texts the count bound leaves alone.
inline constexpr std::size_t kRecentTexts = 20;
inline constexpr std::uint64_t kDayMs = 86'400'000;

class TraceStore {
 public:
  virtual ~TraceStore() = default;
  [[nodiscard]] virtual StoreResult<void> insert(HistoryEntry entry) = 0;
  [[nodiscard]] virtual StoreResult<std::uint64_t> next_trace_timestamp() = 0;
  [[nodiscard]] virtual StoreResult<std::vector<HistoryEntry>> recent(std::size_t limit) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<HistoryEntry>> get(std::string_view trace_id) = 0;
  [[nodiscard]] virtual StoreResult<std::size_t> scrub_expired_history_texts(std::uint32_t retention_days,
                                                                            std::uint64_t now_unix_ms) = 0;
  [[nodiscard]] StoreResult<std::size_t> scrub_expired_history_texts_now(std::uint32_t retention_days) {
    return scrub_expired_history_texts(retention_days, system_unix_ms());
  }
  [[nodiscard]] virtual StoreResult<std::size_t> bound_texts_to_recent() = 0;
  [[nodiscard]] virtual StoreResult<std::vector<UsageSample>> usage_samples() = 0;
  [[nodiscard]] virtual StoreResult<std::optional<std::uint64_t>> oldest_inserted_at() = 0;
};

// The cut-off of the age rule: entries stamped at or before it lose their texts; none for 0 days.
std::optional<std::uint64_t> retention_cutoff(std::uint32_t retention_days, std::uint64_t now_unix_ms);
// Whether a trace counts for the usage statistics, and its sample.
std::optional<UsageSample> usage_sample_of(const trace::DictationTrace& trace, std::uint64_t inserted_at_unix_ms);

class DiskTraceStore;
// Opens (creating when missing) the history file; its folder is made private when created.
[[nodiscard]] StoreResult<std::shared_ptr<DiskTraceStore>> open_trace_store(const std::filesystem::path& path);

}  // namespace velto_core::history
