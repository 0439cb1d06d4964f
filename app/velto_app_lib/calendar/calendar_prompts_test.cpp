/*
 * Drives the calendar prompts, the scheduled recording, the time texts and the meeting lists
 * through a rig with a clock that the tests move by hand. A typical test connects an account with
 * made-up meetings, runs one watcher round to load them, then moves the clock and calls the tick
 * itself. Results are read from the shared state, the signals, the notices and the JSON for the
 * interface. Taking the signals empties them, so an expectation covers only what happened since
 * the last take. Notices and scheduled starts come from the blocking pool and have to be waited
 * for.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/record_text.hpp"

namespace velto_app_lib::calendar {
namespace {

using velto_base::testing::record_text;

using testing::CalendarRig;
using testing::meeting_at;
namespace tel = velto_core::telemetry;

// Notices are shown by jobs on the blocking pool; wait for the count to be reached.
std::vector<velto_platform::desktop::OsNotice> notices(CalendarRig& rig, std::size_t at_least) {
  return rig.desk.notifier->wait_shown(at_least);
}

// Returns a copy made under the lock, so a test can keep it and compare it after the state has
// moved on.
std::optional<ShownPrompt> shown(CalendarRig& rig) {
  velto_base::sync::LockGuard lock(rig.state->prompt_lock);
  return rig.state->prompt;
}

// Taking the signals discards the other kinds as well, so a test that needs both prompt and
// schedule signals cannot call both helpers for the same stretch.
std::vector<tel::CalendarPromptResult> prompt_signals(CalendarRig& rig) {
  std::vector<tel::CalendarPromptResult> out;
  for (const auto& s : rig.take_signals()) {
    if (auto* p = std::get_if<tel::CalendarSignal::Prompt>(&s.value)) out.push_back(p->result);
  }
  return out;
}

std::vector<tel::ScheduleResult> schedule_signals(CalendarRig& rig) {
  std::vector<tel::ScheduleResult> out;
  for (const auto& s : rig.take_signals()) {
    if (auto* p = std::get_if<tel::CalendarSignal::Schedule>(&s.value)) out.push_back(p->result);
  }
  return out;
}

// Searches for a note that is an object, so null and plain text notes do not match. An empty
// result means there is no schedule note.
std::string facts_note(CalendarRig& rig) {
  const std::string facts = record_text(calendar_facts(*rig.app));
  const auto at = facts.find("\"note\":{");
  return at == std::string::npos ? std::string() : facts.substr(at);
}

TEST(CalendarPrompts, ShownAMinuteAheadOpenedByTheNoticeAndAnswered) {
  CalendarRig rig;
  const auto start = rig.now() + 600'000;
  rig.connect_google({meeting_at("e1", start, start + 1'800'000)});
  (void)calendar_watcher_round(*rig.app);

  // Leaves 60,001 ms to the start, 1 ms outside the lead time; the next step lands exactly on
  // 60,000 ms, where the prompt is due.
  rig.advance_ms(600'000 - 60'001);
  calendar_prompt_tick(*rig.app, rig.now());
  EXPECT_FALSE(shown(rig));
  rig.advance_ms(1);
  calendar_prompt_tick(*rig.app, rig.now());
  auto prompt = shown(rig);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->invite.event_id, "e1");
  auto toast = notices(rig, 1);
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0].title, "Weekly sync");
  // Exactly 60,000 ms ahead already reads as starting now; 1 ms more would read "In 2 min".
  EXPECT_EQ(toast[0].body, "Starts now \u00b7 2 people");
  EXPECT_EQ(toast[0].action_label, "Record meeting");
  // Only an opened prompt reaches the interface, and the same meeting is not offered twice.
  EXPECT_EQ(record_text(get_calendar_prompt(*rig.app)), "null");
  // The meeting is marked as prompted and its prompt still holds, so a second tick at the same
  // moment must leave the id unchanged.
  calendar_prompt_tick(*rig.app, rig.now());
  EXPECT_EQ(shown(rig)->prompt_id, prompt->prompt_id);

  // A foreign id counts as stale and must not open the current prompt; the right id then does.
  on_calendar_prompt_click(*rig.app, "someone else's");
  on_calendar_prompt_click(*rig.app, prompt->prompt_id);
  EXPECT_EQ(prompt_signals(rig), (std::vector{tel::CalendarPromptResult::Stale, tel::CalendarPromptResult::Opened}));
  const std::string json = record_text(get_calendar_prompt(*rig.app));
  EXPECT_NE(json.find("\"promptId\":\"" + prompt->prompt_id + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"choiceId\":\"google/" + std::to_string(start) + "/e1\""), std::string::npos) << json;
  // The prompt was offered by the tick, not chosen from the list, so there is no time limit for
  // scheduling.
  EXPECT_NE(json.find("\"scheduleUntilMs\":null"), std::string::npos) << json;

  // An answer with an unknown id still returns success but leaves the current prompt in place.
  ASSERT_TRUE(answer_calendar_prompt(*rig.app, "old", CalendarPromptAnswer::Start));
  EXPECT_TRUE(shown(rig));
  ASSERT_TRUE(answer_calendar_prompt(*rig.app, prompt->prompt_id, CalendarPromptAnswer::Start));
  EXPECT_FALSE(shown(rig));
  EXPECT_EQ(prompt_signals(rig), (std::vector{tel::CalendarPromptResult::Stale, tel::CalendarPromptResult::Start}));
  velto_base::sync::LockGuard lock(rig.mutex);
  ASSERT_EQ(rig.starts.size(), 1u);
  // A start from a prompt carries the Calendar origin, which sets it apart from a scheduled one.
  EXPECT_EQ(rig.starts[0].first, MeetingOrigin::Calendar);
  EXPECT_EQ(rig.starts[0].second.event_id, "e1");
}

// Turning the prompts off takes the shown one away; turning them on leaves it.
TEST(CalendarPrompts, TurningPromptsOffWithdrawsTheShownOne) {
  CalendarRig rig;
  // Already inside the lead time, so the first tick offers the meeting without moving the clock.
  const auto start = rig.now() + 30'000;
  rig.connect_google({meeting_at("e1", start, start + 1'800'000)});
  (void)calendar_watcher_round(*rig.app);
  calendar_prompt_tick(*rig.app, rig.now());
  ASSERT_TRUE(shown(rig));
  commands::Registry registry;
  settings_commands::register_settings_commands(registry);
  // Goes through the command registry as the interface would, so the command's own side effects
  // are tested too.
  auto set = [&](const char* json) { return registry.run(*rig.app, "set_calendar_prompts", *velto_base::json::parse(json)); };
  auto on = set(R"({"value":true})");
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(shown(rig));
  auto off = set(R"({"value":false})");
  ASSERT_TRUE(off) << off.error();
  EXPECT_NE(off->find("\"calendarPrompts\":false"), std::string::npos) << *off;
  // The test calls no tick after the command, so the command itself must have withdrawn the
  // prompt.
  EXPECT_FALSE(shown(rig));
}

TEST(CalendarPrompts, AnUnansweredPromptExpiresAndAMutedSeriesIsNotOffered) {
  CalendarRig rig;
  const auto start = rig.now() + 30'000;
  // The meeting lasts an hour, so what closes the prompt below is the late limit and not the
  // meeting's end.
  auto first = meeting_at("e1", start, start + 3'600'000);
  first.series_id = "weekly";
  rig.connect_google({first});
  (void)calendar_watcher_round(*rig.app);
  calendar_prompt_tick(*rig.app, rig.now());
  auto prompt = shown(rig);
  ASSERT_TRUE(prompt);
  (void)rig.take_signals();

  // Five minutes after the start the prompt's window has closed.
  rig.advance_ms(30'000 + 300'000);
  calendar_prompt_tick(*rig.app, rig.now());
  EXPECT_FALSE(shown(rig));
  EXPECT_EQ(prompt_signals(rig), std::vector{tel::CalendarPromptResult::Expired});

  // Muting a series: written to the settings, and its occurrences are no longer offered.
  rig.advance_ms(-330'000);
  // The clock is back at the first tick's moment, 30 s before the start, where the meeting is
  // offered again.
  calendar_prompt_tick(*rig.app, rig.now());
  prompt = shown(rig);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(answer_calendar_prompt(*rig.app, prompt->prompt_id, CalendarPromptAnswer::MuteSeries));
  {
    velto_base::sync::LockGuard lock(rig.state->memory_lock);
    // With the prompted marks gone, only the mute can still keep the meeting from being offered.
    rig.state->prompt_memory.prompted.clear();
  }
  calendar_prompt_tick(*rig.app, rig.now());
  EXPECT_FALSE(shown(rig));
  auto& s = *rig.app->states().settings;
  // The settings are shared state, so the config is read under its own lock.
  velto_base::sync::LockGuard lock(s.settings_lock);
  EXPECT_EQ(s.config.calendar_muted_series,
            (std::vector{velto_core::config::SeriesKey{CalendarProvider::Google, "weekly"}}));
}

TEST(CalendarSchedule, ArmsInsideItsWindowAndFiresTenSecondsBeforeTheStart) {
  CalendarRig rig;
  const auto now = rig.now();
  const std::uint64_t day = 86'400'000;
  // The four meetings sit on both sides of the limits: 59 s ahead is too close and 61 s is far
  // enough, exactly one day ahead is allowed and 1 ms more is not.
  rig.connect_google({meeting_at("soon", now + 59'000, now + 600'000), meeting_at("next", now + 61'000, now + 600'000),
                      meeting_at("day", now + day, now + day + 1), meeting_at("late", now + day + 1, now + day + 2)});
  (void)calendar_watcher_round(*rig.app);
  // Builds ids in the form that calendar_prompt_json writes.
  auto choice = [&](std::string id, std::uint64_t start) { return "google/" + std::to_string(start) + "/" + id; };

  EXPECT_EQ(schedule_recording(*rig.app, choice("soon", now + 59'000), 0).error(), kCannotSchedule);
  EXPECT_EQ(schedule_recording(*rig.app, choice("late", now + day + 1), 0).error(), kCannotSchedule);
  // Well formed, but no listed event has this start and id.
  EXPECT_EQ(schedule_recording(*rig.app, "google/1/none", 0).error(), kCannotSchedule);
  ASSERT_TRUE(schedule_recording(*rig.app, choice("day", now + day), 0));
  ASSERT_TRUE(schedule_recording(*rig.app, choice("next", now + 61'000), -300));
  // The second schedule takes the place of the first, and the replacement is recorded before the
  // new arming.
  EXPECT_EQ(schedule_signals(rig), (std::vector{tel::ScheduleResult::Armed, tel::ScheduleResult::Replaced,
                                                tel::ScheduleResult::Armed}));
  // The rig's clock starts at midnight UTC, so the meeting is at 00:01:01; 300 minutes earlier is
  // 19:01 of the day before.
  EXPECT_NE(record_text(calendar_facts(*rig.app)).find("\"armed\":{\"choiceId\":\"" + choice("next", now + 61'000) +
                                          "\",\"clock\":\"19:01\""),
            std::string::npos)
      << record_text(calendar_facts(*rig.app));

  // The tick waits at most 20 s, then exactly until ten seconds before the start.
  EXPECT_EQ(scheduled_recording_tick(*rig.app, rig.now()), std::chrono::milliseconds(20'000));
  // Now 25 s remain to the start and 15 s to the firing point, which is below the 20 s cap.
  rig.advance_ms(61'000 - 25'000);
  EXPECT_EQ(scheduled_recording_tick(*rig.app, rig.now()), std::chrono::milliseconds(15'000));
  // One millisecond short of the firing point: the tick must not start anything yet.
  rig.advance_ms(14'999);
  (void)scheduled_recording_tick(*rig.app, rig.now());
  EXPECT_TRUE(rig.take_signals().empty());
  rig.advance_ms(1);
  // Firing clears the schedule, so the wait is back at its maximum.
  EXPECT_EQ(scheduled_recording_tick(*rig.app, rig.now()), std::chrono::milliseconds(20'000));
  // The start runs on the pool and shows its notice last, so once the notice is there the signal
  // and the recorded start can be checked.
  auto toast = notices(rig, 1);
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0].title, "Recording Weekly sync");
  EXPECT_EQ(toast[0].body, "Velto started the recording you scheduled.");
  EXPECT_EQ(schedule_signals(rig), std::vector{tel::ScheduleResult::Fired});
  velto_base::sync::LockGuard lock(rig.mutex);
  ASSERT_EQ(rig.starts.size(), 1u);
  EXPECT_EQ(rig.starts[0].first, MeetingOrigin::Scheduled);
  EXPECT_EQ(rig.starts[0].second.event_id, "next");
}

TEST(CalendarSchedule, MissedWhileAsleepCancelledByTheUserOrRefusedByTheMeetingSide) {
  CalendarRig rig;
  const auto now = rig.now();
  const auto start = now + 3'600'000;
  rig.connect_google({meeting_at("e1", start, start + 7'200'000)});
  (void)calendar_watcher_round(*rig.app);
  const std::string id = "google/" + std::to_string(start) + "/e1";

  // An offset of 60 minutes turns the start at 01:00 UTC into the 02:00 of the sentence below.
  ASSERT_TRUE(schedule_recording(*rig.app, id, 60));
  // One millisecond past the five minutes after the start in which a late start is still made.
  rig.advance_ms(3'600'000 + 300'001);
  (void)scheduled_recording_tick(*rig.app, rig.now());
  EXPECT_NE(facts_note(rig).find("\"outcome\":\"missed\",\"sentence\":\"The 02:00 recording didn't start: this "
                                 "computer was asleep.\""),
            std::string::npos)
      << facts_note(rig);
  EXPECT_EQ(schedule_signals(rig), (std::vector{tel::ScheduleResult::Armed, tel::ScheduleResult::Missed}));

  // A cancel keeps its note until the meeting's end, at least an hour.
  rig.advance_ms(-(3'600'000 + 300'001));
  ASSERT_TRUE(schedule_recording(*rig.app, id, 0));
  cancel_scheduled_recording(*rig.app);
  cancel_scheduled_recording(*rig.app);  // nothing left: nothing happens
  EXPECT_EQ(schedule_signals(rig), (std::vector{tel::ScheduleResult::Armed, tel::ScheduleResult::Cancelled}));
  // The two-hour meeting ends later than an hour after the cancel, so its end sets the limit: the
  // note is there 1 ms before the end and gone at the end.
  rig.advance_ms(3'600'000 + 7'200'000 - 1);
  EXPECT_NE(facts_note(rig).find("Scheduled recording cancelled."), std::string::npos);
  rig.advance_ms(1);
  EXPECT_EQ(facts_note(rig), "");

  // Refused by the meeting side: the note carries its sentence.
  rig.advance_ms(-(3'600'000 + 7'200'000));
  // Scheduling again with offset 0, so this time the sentence names 01:00.
  ASSERT_TRUE(schedule_recording(*rig.app, id, 0));
  {
    velto_base::sync::LockGuard lock(rig.mutex);
    rig.refuse_start = "The meeting speech model isn't downloaded yet.";
  }
  rig.advance_ms(3'600'000);
  (void)scheduled_recording_tick(*rig.app, rig.now());
  auto toast = notices(rig, 1);
  // The missed and cancelled schedules above left only notes, so the refusal's notice is the first
  // one.
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0].title, "Didn't record Weekly sync");
  EXPECT_TRUE(velto_base::testing::eventually([&] { return !facts_note(rig).empty(); }));
  EXPECT_NE(facts_note(rig).find("\"outcome\":\"refused\",\"sentence\":\"The 01:00 recording didn't start. The meeting "
                                 "speech model isn't downloaded yet.\""),
            std::string::npos)
      << facts_note(rig);
}

TEST(CalendarTexts, SubtitlesAndTimeLabels) {
  // Midnight UTC, which keeps the clock times below easy to check.
  const std::uint64_t now = 1'767'225'600'000;
  EXPECT_EQ(calendar_subtitle(now + 600'000, 3, now), "In 10 min \u00b7 3 people");
  // Minutes ahead are rounded up, so 1 ms over a minute reads as 2; with 0 people the second part
  // is dropped.
  EXPECT_EQ(calendar_subtitle(now + 60'001, 0, now), "In 2 min");
  // Minutes past are rounded down, so 90 s reads as 1, and a single attendee gets the singular.
  EXPECT_EQ(calendar_subtitle(now - 90'000, 1, now), "Started 1 min ago \u00b7 1 person");
  EXPECT_EQ(calendar_subtitle(now + 30'000, 0, now), "Starts now");
  // Two hours ahead is too far off for a relative text.
  EXPECT_EQ(calendar_subtitle(now + 7'200'000, 0, now), "");
  const std::uint64_t half_past_two = now + 9'000'000;  // 02:30 UTC
  // Minute 150 less 300 lies in the previous day and wraps round to minute 1290, which is 21:30.
  EXPECT_EQ(time_label(half_past_two, -300), "21:30");
  const std::uint64_t half_past_eleven = now + 84'600'000;  // 23:30 UTC
  // Minute 1410 plus 60 is 1470, which wraps to minute 30 of the next day.
  EXPECT_EQ(time_label(half_past_eleven, 60), "00:30");
  EXPECT_EQ(time_label(half_past_eleven, -90), "22:00");
  // A shift by a whole day leaves the clock time unchanged.
  EXPECT_EQ(time_label(half_past_eleven, -1440), "23:30");
}

TEST(CalendarLists, TodayEndsAtLocalMidnightAndFactsFollowTheSettings) {
  CalendarRig rig;
  // 21:30 UTC is 23:30 at +120.
  rig.clock.set_wall(velto_base::clock::WallTime{std::chrono::milliseconds(1'767'225'600'000 + 77'400'000)});
  const auto now = rig.now();
  auto blank = meeting_at("blank", now + 600'000, now + 2'700'000);
  // A title of spaces only must be listed as "Meeting".
  blank.title = "  ";
  // At +120 the first meeting starts at 00:35 local time, past midnight, so today's list must hold
  // only the one at 23:40.
  rig.connect_google({meeting_at("late", now + 3'900'000, now + 4'000'000), blank});
  // Before the first round nothing is known yet, so the list says it is checking and does not
  // claim to be empty.
  EXPECT_NE(record_text(calendar_list(*rig.app, now, 120, false)).find("\"status\":\"Checking calendar\u2026\",\"empty\":null"),
            std::string::npos);
  (void)calendar_watcher_round(*rig.app);
  const std::string today = record_text(calendar_list(*rig.app, now, 120, false));
  EXPECT_EQ(today,
            "{\"meetings\":[{\"choiceId\":\"google/" + std::to_string(now + 600'000) +
                "/blank\",\"start\":\"23:40\",\"title\":\"Meeting\",\"meta\":\"In 10 min \u00b7 2 people\","
                "\"recurring\":false}],\"status\":\"Checked at 23:30\",\"empty\":null}");
  EXPECT_NE(record_text(calendar_list(*rig.app, now, 120, true)).find("\"meetings\":[{"), std::string::npos);
  // The time is the exact end of the first meeting and 20 minutes before the next one, so neither
  // counts as being around now.
  EXPECT_NE(record_text(calendar_list(*rig.app, now + 2'700'000, 120, true)).find("\"empty\":\"No meetings around now.\""),
            std::string::npos);

  // Both providers appear in the facts, connected or not, and the verbs differ with the state.
  const std::string facts = record_text(calendar_facts(*rig.app));
  EXPECT_NE(facts.find("{\"provider\":\"google\",\"available\":true,\"state\":\"connected\",\"hint\":\"me@example.com\","
                       "\"note\":null,\"account\":\"me@example.com\",\"calendars\":[{\"id\":\"c1\",\"name\":\"Work\","
                       "\"selected\":true},{\"id\":\"c2\",\"name\":\"Home\",\"selected\":false}],\"verbs\":[\"disconnect\"]}"),
            std::string::npos)
      << facts;
  EXPECT_NE(facts.find("{\"provider\":\"microsoft\",\"available\":true,\"state\":\"not_connected\",\"hint\":\"Not "
                       "connected.\",\"note\":\"Work accounts may need their IT team to approve Velto.\",\"account\":"
                       "null,\"calendars\":[],\"verbs\":[\"connect\"]}"),
            std::string::npos)
      << facts;
  // An account removed from the settings no longer reads as connected.
  rig.set_accounts({});
  EXPECT_NE(record_text(calendar_facts(*rig.app)).find("\"state\":\"not_connected\",\"hint\":\"Not connected.\",\"note\":null"),
            std::string::npos);
}

}  // namespace
}  // namespace velto_app_lib::calendar
