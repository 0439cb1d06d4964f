/*
 * Checks which event, if any, pick_calendar_prompt offers at a given moment, and how the memory
 * passed to it changes that answer. The tests build events with meeting(), start from a memory in
 * which Google and Microsoft have just synced, and then change one condition at a time, so a null
 * result can be traced to that condition. Times are plain milliseconds around the fixed kNow; no
 * clock is read. The last test also covers pruning of the memory and the capped list of muted
 * series in the settings.
 */
#include "velto_core/calendar/prompt.hpp"

#include <gtest/gtest.h>

namespace velto_core::calendar {
namespace {

constexpr std::uint64_t kMin = 60'000;
// At 6'000'000 ms this leaves room for the subtractions below, the largest being 1'860'001 ms,
// without wrapping the unsigned value.
constexpr std::uint64_t kNow = 100 * kMin;

// The one attendee is not the user, and the event lasts 30 minutes, so the five-minute limit is
// reached well before the end unless a test shortens it.
CalendarEvent meeting(std::string id, std::uint64_t start, CalendarProvider provider = CalendarProvider::Google) {
  CalendarEvent e;
  e.id = std::move(id);
  e.provider = provider;
  e.start_ms = start;
  e.end_ms = start + 30 * kMin;
  EventPerson other;
  other.email = "other@example.com";
  e.attendees.push_back(other);
  return e;
}

PromptMemory fresh() {
  PromptMemory m;
  m.synced_at[CalendarProvider::Google] = kNow;
  m.synced_at[CalendarProvider::Microsoft] = kNow;
  return m;
}

// A braced list passed here becomes a temporary vector that dies with the full expression, so a
// pointer into it must be used inside that same expression.
const CalendarEvent* pick(const std::vector<CalendarEvent>& events, std::uint64_t now, const PromptMemory& m) {
  return pick_calendar_prompt(events, now, m);
}

TEST(CalendarPrompt, WindowAndFreshnessEdges) {
  const auto m = fresh();
  const auto e = meeting("a", kNow + kMin);
  EXPECT_NE(pick({e}, kNow, m), nullptr);                  // start minus 60 s exactly
  EXPECT_EQ(pick({e}, kNow - 1, m), nullptr);              // a millisecond earlier
  EXPECT_EQ(pick({e}, e.start_ms + 5 * kMin, m), nullptr);  // start plus 300 s
  auto short_one = meeting("b", kNow);
  short_one.end_ms = kNow + 10;
  EXPECT_EQ(pick({short_one}, kNow + 10, m), nullptr);  // at its end
  // The start is less than 60 s after zero, so the window's lower edge has to stop at 0 instead of
  // wrapping to a huge value.
  EXPECT_NE(pick({meeting("c", 30'000)}, 0, m), nullptr);  // window opens at 0

  PromptMemory stale = fresh();
  // A sync may be exactly 31 minutes old; one millisecond more and the provider's events are no
  // longer offered.
  stale.synced_at[CalendarProvider::Google] = kNow - 1'860'000;
  EXPECT_NE(pick({e}, kNow, stale), nullptr);
  stale.synced_at[CalendarProvider::Google] = kNow - 1'860'001;
  EXPECT_EQ(pick({e}, kNow, stale), nullptr);
  stale.synced_at[CalendarProvider::Google] = kNow + 5;  // a fetch "after now" is age 0
  EXPECT_NE(pick({e}, kNow, stale), nullptr);
  // With no sync time recorded for the provider, nothing is offered.
  EXPECT_EQ(pick({e}, kNow, PromptMemory{}), nullptr);
}

TEST(CalendarPrompt, WhoTakesPart) {
  const auto m = fresh();
  auto alone = meeting("a", kNow);
  alone.attendees = {EventPerson{{}, std::string("me@x"), true, false, InviteResponse::Accepted}};
  alone.organizer = Organizer{{}, std::string("me@x"), true};
  EXPECT_EQ(pick({alone}, kNow, m), nullptr);
  // The same event counts once the provider says it left attendees out, since the visible list no
  // longer shows that the user is alone.
  alone.attendees_omitted = true;
  EXPECT_NE(pick({alone}, kNow, m), nullptr);

  auto room = meeting("r", kNow);
  room.attendees = {EventPerson{std::string("Room"), {}, false, true, InviteResponse::Accepted}};
  room.organizer = Organizer{{}, {}, true};
  EXPECT_EQ(pick({room}, kNow, m), nullptr);

  // The other attendee stays in the list, so the user's own response is the only thing that
  // differs between the three cases.
  for (const auto& [response, offered] : {std::pair{InviteResponse::Declined, false}, {InviteResponse::Tentative, true},
                                         {InviteResponse::NeedsAction, true}}) {
    auto e = meeting("d", kNow);
    e.attendees.push_back(EventPerson{{}, {}, true, false, response});
    EXPECT_EQ(pick({e}, kNow, m) != nullptr, offered);
  }
  // The unary plus turns each lambda into a plain function pointer, which gives the braced list a
  // single element type.
  for (auto change : {+[](CalendarEvent& e) { e.cancelled = true; }, +[](CalendarEvent& e) { e.all_day = true; },
                      +[](CalendarEvent& e) { e.kind = EventKind::FocusTime; }}) {
    auto e = meeting("k", kNow);
    change(e);
    EXPECT_EQ(pick({e}, kNow, m), nullptr);
  }
}

TEST(CalendarPrompt, ChoiceMemoryAndMutes) {
  auto m = fresh();
  const std::vector<CalendarEvent> begun = {meeting("four", kNow - 4 * kMin), meeting("two", kNow - 2 * kMin),
                                            meeting("soon", kNow + kMin / 2)};
  // The meeting that began most recently wins over one that began earlier and over one still 30 s
  // away.
  EXPECT_EQ(pick(begun, kNow, m)->id, "two");
  const std::vector<CalendarEvent> both = {meeting("ms", kNow + kMin / 2, CalendarProvider::Microsoft),
                                           meeting("zz", kNow + kMin / 2, CalendarProvider::Google)};
  // With equal starts Google comes before Microsoft, although here it is listed second and its id
  // sorts later.
  EXPECT_EQ(pick(both, kNow, m)->id, "zz");

  m.prompted.insert(schedule_key_of_event(begun[1]));
  EXPECT_EQ(pick(begun, kNow, m)->id, "four");
  // The remembered key depends on the start time, so a meeting moved by even one second is offered
  // again.
  auto moved = begun[1];
  moved.start_ms += 1000;
  EXPECT_EQ(pick({moved}, kNow, m)->id, "two");
  // A key is kept until the prompt window of its event has closed: still there at start plus
  // 299'999 ms, gone at 300'000.
  prune_prompt_memory(m, begun[1].start_ms + 5 * kMin - 1);
  EXPECT_EQ(m.prompted.size(), 1u);
  prune_prompt_memory(m, begun[1].start_ms + 5 * kMin);
  EXPECT_TRUE(m.prompted.empty());

  auto series = meeting("s1", kNow);
  series.series_id = "weekly";
  m.muted_series.insert(config::SeriesKey{CalendarProvider::Google, "weekly"});
  EXPECT_EQ(pick({series}, kNow, m), nullptr);

  config::AppConfig settings;
  for (int i = 0; i < 200; ++i) mute_calendar_series(settings, {CalendarProvider::Google, std::to_string(i)});
  // Muting a series again moves it to the back without adding a second entry.
  mute_calendar_series(settings, {CalendarProvider::Google, "5"});
  EXPECT_EQ(settings.calendar_muted_series.size(), 200u);
  EXPECT_EQ(settings.calendar_muted_series.back().series_id, "5");
  // The list is full at 200, so a new entry pushes out the oldest, "0", and "1" becomes the front.
  mute_calendar_series(settings, {CalendarProvider::Google, "new"});
  EXPECT_EQ(settings.calendar_muted_series.size(), 200u);
  EXPECT_EQ(settings.calendar_muted_series.front().series_id, "1");
}

}  // namespace
}  // namespace velto_core::calendar
