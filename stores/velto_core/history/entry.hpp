#pragma once
// One dictation as the history keeps it, its stored JSON document and the stamping of a new
// entry with the store's clock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/dictation_trace.hpp"

namespace velto_core::history {

class TraceStore;

struct HistoryEntry {
  trace::DictationTrace trace;
  std::optional<std::string> raw_text;
  std::optional<std::string> cleaned_text;
  std::uint64_t inserted_at_unix_ms = 0;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Compact JSON: trace, raw_text, cleaned_text (null when absent), inserted_at_unix_ms.
[[nodiscard]] std::expected<std::string, std::string> write_history_entry(const HistoryEntry& entry);
// The object form (any member order, unknown members skipped) or the array of four values.
[[nodiscard]] velto_base::json::Result<HistoryEntry> read_history_entry(std::string_view text);

// Stamps with the store's clock; when that fails, with the process-wide fallback stamp.
HistoryEntry history_entry_new(TraceStore& store, trace::DictationTrace trace, std::optional<std::string> raw_text,
                               std::optional<std::string> cleaned_text);

// The process-wide fallback clock: never goes backwards, may repeat.
std::uint64_t fallback_trace_timestamp(std::uint64_t now_unix_ms);
std::uint64_t system_unix_ms();

}  // namespace velto_core::history
