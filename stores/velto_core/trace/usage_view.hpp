#pragma once
// The narrow view of a stored history entry that the usage statistics read: the outcome, the
// word count, two stage timings and the number of cleanup attempts. Everything else of the
// stored trace is skipped unread, so the view reads traces of any newer format.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::trace {

struct UsageTimings {
  std::optional<std::uint64_t> e2e;
  std::optional<std::uint64_t> cleanup;
  friend bool operator==(const UsageTimings&, const UsageTimings&) = default;
};

struct UsageCost {
  std::uint64_t attempts = 0;  // elements of the cost's attempts list, counted unread
  friend bool operator==(const UsageCost&, const UsageCost&) = default;
};

struct UsageTrace {
  DictationOutcome outcome = DictationOutcome::Failed;
  std::uint32_t words_dictated = 0;
  UsageTimings timings_ms;
  UsageCost cost;
  friend bool operator==(const UsageTrace&, const UsageTrace&) = default;
};

struct UsageRecord {
  UsageTrace trace;
  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

// One stored history entry's JSON text through the view.
[[nodiscard]] velto_base::json::Result<UsageRecord> deserialize_usage_record(std::string_view text);
[[nodiscard]] velto_base::json::Result<UsageTrace> deserialize_usage_trace(std::string_view text);

}  // namespace velto_core::trace
