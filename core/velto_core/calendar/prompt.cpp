/*
 * Picks the one event to offer for recording at a given moment. Each event goes through `passes`,
 * which applies the time window, sync freshness, the meeting test and the memory of earlier
 * prompts; the survivors are then ranked by start. The pick only reads the memory, so recording an
 * offered event's key is left to the caller.
 */
#include "velto_core/calendar/prompt.hpp"

#include <algorithm>
#include <functional>

namespace velto_core::calendar {

namespace {

// The user and booked resources such as rooms don't count. An organizer other than the user does,
// even with an empty attendee list, and so does a list the provider left incomplete.
bool someone_else_takes_part(const CalendarEvent& e) {
  for (const auto& a : e.attendees) {
    if (!a.is_self && !a.resource) return true;
  }
  if (e.organizer && !e.organizer->is_self) return true;
  return e.attendees_omitted;
}

}  // namespace

bool event_is_meeting(const CalendarEvent& e) {
  if (e.cancelled) return false;
  for (const auto& a : e.attendees) {
    if (a.is_self && a.response == InviteResponse::Declined) return false;
  }
  if (e.all_day || e.kind != EventKind::Default) return false;
  return someone_else_takes_part(e);
}

namespace {

bool passes(const CalendarEvent& e, std::uint64_t now, const PromptMemory& memory) {
  if (sub_ms(e.start_ms, kPromptLeadMs) > now) return false;
  // The end is exclusive and comes early for short events: one from 10:00 to 10:02 is offered from
  // 9:59 until just before 10:02, an hour-long one until just before 10:05.
  if (now >= std::min(e.end_ms, add_ms(e.start_ms, kPromptLateMs))) return false;
  const auto synced = memory.synced_at.find(e.provider);
  if (synced == memory.synced_at.end() || sub_ms(now, synced->second) > kPromptFreshnessMs) return false;
  if (!event_is_meeting(e)) return false;
  // The start is part of the key, so an event moved to another time can be offered again.
  if (memory.prompted.contains(EventKey{e.provider, e.id, e.start_ms})) return false;
  if (e.series_id && memory.muted_series.contains(config::SeriesKey{e.provider, *e.series_id})) return false;
  return true;
}

// Provider order, then event id bytes: the tie-breaks after the start.
bool tie_before(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.provider != b.provider) return a.provider < b.provider;
  return a.id < b.id;
}

}  // namespace

std::size_t EventKeyHash::operator()(const EventKey& k) const {
  return std::hash<std::string>()(k.event_id) ^ (std::hash<std::uint64_t>()(k.start_ms) * 31) ^
         static_cast<std::size_t>(k.provider);
}

std::size_t SeriesKeyHash::operator()(const config::SeriesKey& k) const {
  return std::hash<std::string>()(k.series_id) ^ static_cast<std::size_t>(k.provider);
}

// The result points into `events` and is valid only as long as that storage. At 10:01, an event
// begun at 10:00 beats one begun at 9:58, and either beats one starting at 10:02.
const CalendarEvent* pick_calendar_prompt(std::span<const CalendarEvent> events, std::uint64_t now,
                                          const PromptMemory& memory) {
  const CalendarEvent* started = nullptr;
  const CalendarEvent* upcoming = nullptr;
  for (const auto& e : events) {
    if (!passes(e, now, memory)) continue;
    if (now < e.start_ms) {
      if (!upcoming || e.start_ms < upcoming->start_ms || (e.start_ms == upcoming->start_ms && tie_before(e, *upcoming))) {
        upcoming = &e;
      }
    } else if (!started || e.start_ms > started->start_ms ||
               (e.start_ms == started->start_ms && tie_before(e, *started))) {
      started = &e;
    }
  }
  return started ? started : upcoming;
}

void prune_prompt_memory(PromptMemory& memory, std::uint64_t now) {
  // Uses the same late limit as `passes`, so a forgotten key belongs to a start that can no longer
  // be offered.
  std::erase_if(memory.prompted, [now](const EventKey& k) { return add_ms(k.start_ms, kPromptLateMs) <= now; });
}

void mute_calendar_series(config::AppConfig& settings, config::SeriesKey key) {
  auto& list = settings.calendar_muted_series;
  // Removing the key first keeps the list free of duplicates, so muting a series again only renews
  // its place.
  std::erase(list, key);
  list.push_back(std::move(key));
  if (list.size() > kMutedSeriesCap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMutedSeriesCap));
}

EventKey schedule_key_of_event(const CalendarEvent& event) { return {event.provider, event.id, event.start_ms}; }

}  // namespace velto_core::calendar
