#pragma once
// The speed check's verdicts, kept across launches in local-speed-check.json under the key
// they were measured with, and the rule that turns one run's timings into a verdict.
#include <cstdint>
#include <expected>
#include <string_view>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_app_lib/records/local_profile_records.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::settings {

using velto_core::llm::local_runtime::SpeedCheckKey;
using velto_core::telemetry::SpeedVerdict;

inline constexpr std::string_view kSpeedCheckFile = "local-speed-check.json";
inline constexpr std::size_t kMaxStoredVerdicts = 8;

using StoredVerdict = records::StoredVerdict;

struct SpeedCheckStore {
  std::vector<StoredVerdict> entries;  // oldest first
  std::optional<std::filesystem::path> path;
  // Keys whose large model was measured slow once this session; one slow run alone does not
  // demote, since a cold disk or a busy moment can slow a single run.
  std::vector<SpeedCheckKey> slow_once;
};

// A missing or unreadable file, or one that is not exactly an array of verdicts, is empty.
SpeedCheckStore load_speed_check_store(std::optional<std::filesystem::path> path);
// The entries as the file holds them, and the file's text read back.
std::string speed_verdicts_text(const std::vector<StoredVerdict>& entries);
std::vector<StoredVerdict> read_speed_verdicts(std::string_view text);
// Replaces an entry of the same key, keeps the newest eight and rewrites the file; a failed
// write is a warning and the entry stays in memory.
void store_speed_verdict(SpeedCheckStore& store, StoredVerdict entry);
std::optional<SpeedVerdict> find_speed_verdict(const SpeedCheckStore& store, const SpeedCheckKey& key);

// What one timed sample gave.
struct SampleTimed {
  std::uint64_t ms = 0;
};
struct SampleTimedOut {};
struct SampleInterrupted {};
struct SampleFailed {
  std::string reason;
};
using SampleResult = std::variant<SampleTimed, SampleTimedOut, SampleInterrupted, SampleFailed>;

struct OutcomeMeasured {
  std::optional<std::uint64_t> short_ms;
  std::optional<std::uint64_t> long_ms;
  friend bool operator==(const OutcomeMeasured&, const OutcomeMeasured&) = default;
};
struct OutcomeInterrupted {
  friend bool operator==(const OutcomeInterrupted&, const OutcomeInterrupted&) = default;
};
struct OutcomeFailed {
  std::string reason;
  friend bool operator==(const OutcomeFailed&, const OutcomeFailed&) = default;
};
using SpeedCheckOutcome = std::variant<OutcomeMeasured, OutcomeInterrupted, OutcomeFailed>;

// The run's outcome from its samples so far (warm-up, short, long; the later ones absent when
// the run stopped before them). A warm-up that runs out of time says the model was still
// loading, not that it is slow: the run counts as interrupted.
SpeedCheckOutcome speed_check_outcome(const SampleResult& warm_up, const std::optional<SampleResult>& short_sample,
                                      const std::optional<SampleResult>& long_sample);

struct SpeedCheckRun {
  SpeedCheckKey key;
  bool large = false;
  velto_core::trace::LocalProfileLevel level = velto_core::trace::LocalProfileLevel::Base;
};

// The verdict of measured timings, before any second run is asked for.
SpeedVerdict speed_verdict_of(const OutcomeMeasured& measured, const SpeedCheckRun& run);

// Logs the run; stores and gives a verdict for a measured one. A large model measured slow for
// the first time this session gives none and is only remembered, so that the next run decides.
std::optional<SpeedVerdict> record_speed_verdict(const SpeedCheckOutcome& outcome, const SpeedCheckRun& run,
                                                 SpeedCheckStore& store);

}  // namespace velto_app_lib::settings

