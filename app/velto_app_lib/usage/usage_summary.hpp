#pragma once
// The home screen's own numbers: dictations, words and meetings of the last days and of the
// days before, lifetime totals, a per-day chart, personal records, typical processing times,
// whether everything stays on this machine, and since when counting runs. Days are local days
// of the caller's offset, sent as the Unix time of their noon.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/config/app_config.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::usage {

struct CompleteMeeting {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
};

struct UsageDay {
  std::uint64_t day_unix_ms = 0;
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
};
struct DayWords {
  std::uint64_t day_unix_ms = 0;
  std::uint64_t words = 0;
};

struct UsageSummary {
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
  std::uint64_t meeting_ms = 0;
  std::optional<std::uint32_t> previous_dictations;
  std::uint32_t lifetime_dictations = 0;
  std::uint64_t lifetime_words = 0;
  std::uint32_t lifetime_meetings = 0;
  std::vector<UsageDay> week;
  std::vector<DayWords> climb;
  std::optional<std::uint32_t> speech_to_text_ms;
  std::optional<std::uint32_t> cleanup_ms;
  bool everything_local = false;
  std::optional<DayWords> biggest_day;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> longest_run;   // days, noon of the last
  std::optional<std::pair<std::uint8_t, std::uint32_t>> busiest_hour;   // hour, dictations
  std::optional<CompleteMeeting> longest_meeting;
  std::optional<std::uint64_t> counted_since_unix_ms;
  bool counted_a_full_day = false;
  bool counting = false;
  // Velto was used before this run began: Home welcomes the user back only then.
  bool returning = false;
};

UsageSummary summarize_usage(const std::vector<velto_core::history::UsageSample>& rows,
                             const std::vector<CompleteMeeting>& meetings, std::optional<std::uint64_t> oldest,
                             std::uint64_t now_unix_ms, std::int16_t utc_offset_minutes, std::uint8_t days);

// Nothing leaves the machine: no assistant access, cleanup off or local, and telemetry off.
bool everything_local(const velto_core::config::AppConfig& config);

void register_usage_commands(commands::Registry& registry);

}  // namespace velto_app_lib::usage

VELTO_JSON_CODEC(velto_app_lib::usage::UsageDay);
VELTO_JSON_CODEC(velto_app_lib::usage::DayWords);
VELTO_JSON_CODEC(velto_app_lib::usage::CompleteMeeting);
VELTO_JSON_CODEC(velto_app_lib::usage::UsageSummary);
