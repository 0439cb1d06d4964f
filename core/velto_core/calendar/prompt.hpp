#pragma once
// Which fetched event to offer for recording now, and the memory that offers each occurrence
// once.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "velto_core/calendar/provider.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_core::calendar {

struct EventKey {
  CalendarProvider provider = CalendarProvider::Google;
  std::string event_id;
  std::uint64_t start_ms = 0;
  friend bool operator==(const EventKey&, const EventKey&) = default;
};

struct EventKeyHash {
  std::size_t operator()(const EventKey& k) const;
};
struct SeriesKeyHash {
  std::size_t operator()(const config::SeriesKey& k) const;
};

struct PromptMemory {
  std::unordered_set<EventKey, EventKeyHash> prompted;
  std::unordered_set<config::SeriesKey, SeriesKeyHash> muted_series;
  // The latest fetch of events per provider in this run, Unix milliseconds.
  std::unordered_map<CalendarProvider, std::uint64_t> synced_at;
};

inline constexpr std::uint64_t kPromptLeadMs = 60'000;
inline constexpr std::uint64_t kPromptLateMs = 300'000;
inline constexpr std::uint64_t kPromptFreshnessMs = 1'860'000;
inline constexpr std::size_t kMutedSeriesCap = 200;

// The begun event that began last, else the upcoming one that begins first; none when no event
// passes the window, freshness, attendance and memory rules.
const CalendarEvent* pick_calendar_prompt(std::span<const CalendarEvent> events, std::uint64_t now_ms,
                                          const PromptMemory& memory);

// Not cancelled, not declined by the user, not all-day or a status block, and someone else
// takes part: the per-event test of the pick, for lists and links too.
bool event_is_meeting(const CalendarEvent& event);

void prune_prompt_memory(PromptMemory& memory, std::uint64_t now_ms);

// Moves the series to the newest end of the muted list, which keeps its newest 200.
void mute_calendar_series(config::AppConfig& settings, config::SeriesKey key);

EventKey schedule_key_of_event(const CalendarEvent& event);

}  // namespace velto_core::calendar
