// The one scheduled recording: arming, cancelling, and starting it ten seconds before its meeting.
#include <fmt/format.h>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/calendar/invite.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
namespace tel = velto_core::telemetry;
using velto_base::sync::LockGuard;

namespace {

// The start is made this long before the meeting, so the recording is under way when it begins.
constexpr std::uint64_t kFireLeadMs = 10'000;
// A tick later than this after the meeting's start reports the recording as missed instead of
// starting it.
constexpr std::uint64_t kMissedAfterMs = 300'000;
// The shortest time a note stays up; a meeting that ends later extends it.
constexpr std::uint64_t kNoticeMs = 3'600'000;
// Upper limit for one wait, so a newly armed schedule or a clock that jumped during sleep is
// noticed soon.
constexpr auto kMaxWait = std::chrono::milliseconds(20'000);

std::string schedule_title(const MeetingInvite& invite) { return invite.title.value_or("Meeting"); }

// The error text is used only for Failed. The note lasts until the later of the meeting's end and
// an hour from now: a cancel one hour before a two-hour meeting stays up for three hours.
ScheduleNotice make_schedule_notice(const ScheduledRecording& s, ScheduleNoticeKind kind, std::string_view error,
                                    std::uint64_t now) {
  ScheduleNotice n;
  n.kind = kind;
  n.at_ms = now;
  n.until_ms = std::max(s.invite.end_ms, cal::add_ms(now, kNoticeMs));
  switch (kind) {
    case ScheduleNoticeKind::Cancelled: n.text = "Scheduled recording cancelled."; break;
    case ScheduleNoticeKind::Asleep:
      n.text = fmt::format("The {} recording didn't start: this computer was asleep.", s.time_label);
      break;
    case ScheduleNoticeKind::Failed: n.text = fmt::format("The {} recording didn't start. {}", s.time_label, error); break;
  }
  return n;
}

// Removes the prompted mark only if scheduling added it. A mark that was there before belongs to a
// prompt already offered, and erasing it would let the meeting be offered twice. Takes
// memory_lock, so callers release schedule_lock first.
void unschedule_recording(const ScheduledRecording& taken, CalendarState& state) {
  if (!taken.added_key) return;
  LockGuard lock(state.memory_lock);
  state.prompt_memory.prompted.erase(*taken.added_key);
}

void show_schedule_notice(shell::App& app, std::string title, std::string body) {
  if (!app.services().notifier) return;
  velto_platform::desktop::OsNotice notice{std::move(title), std::move(body), std::nullopt, std::nullopt};
  // Window calls belong on the main thread, so the click only posts there.
  auto on_click = [&app](std::string_view) {
    (void)app.shell().post([&app] {
      (void)window_lifecycle::show_main_window(app, window_lifecycle::AppPage::MeetingsRecorder);
    });
  };
  if (auto shown = app.services().notifier->show(notice, context::kIdentifier, std::move(on_click)); !shown) {
    velto_base::logging::info(kTarget, "scheduled recording notice not shown", {{"err", shown.error().message()}});
  }
}

// Runs on the blocking pool after the tick has already cleared the schedule, so nothing is
// retried. A refusal is reported twice: as a note in the facts and as a notice.
void scheduled_recording_notice(shell::App& app, CalendarState& state, const ScheduledRecording& taken,
                                std::uint64_t tick_now) {
  const std::string title = schedule_title(taken.invite);
  // A session without a meeting side is handled like a refusal, with its own sentence.
  auto started = state.start_meeting ? state.start_meeting(app, MeetingOrigin::Scheduled, taken.invite)
                                     : std::expected<void, std::string>(
                                           std::unexpected(std::string("Meetings are not available this session.")));
  if (started) {
    record_schedule_signal(app, tel::ScheduleResult::Fired);
    // Lateness is judged by the time of the tick that fired, so a delay in the pool does not turn
    // a punctual start into a late one.
    show_schedule_notice(app, fmt::format("Recording {}", title),
                         tick_now > taken.invite.start_ms ? "Started late." : "Velto started the recording you scheduled.");
    return;
  }
  record_schedule_signal(app, tel::ScheduleResult::Refused);
  {
    LockGuard lock(state.schedule_lock);
    state.notice = make_schedule_notice(taken, ScheduleNoticeKind::Failed, started.error(), tick_now);
  }
  emit_calendar_facts_changed(app);
  show_schedule_notice(app, fmt::format("Didn't record {}", title), started.error());
}

}  // namespace

std::string time_label(std::uint64_t at_ms, std::int16_t offset) {
  std::int64_t m = (static_cast<std::int64_t>(at_ms / 60'000) + offset) % 1440;
  // In C++ the remainder keeps the sign: minute 10 with an offset of -60 gives -50, which becomes
  // 1390, or 23:10.
  if (m < 0) m += 1440;
  return fmt::format("{:02}:{:02}", m / 60, m % 60);
}

// Arms the single schedule, replacing an earlier one. The refusals share one text, and they come
// before any state changes, so a refused request leaves the earlier schedule armed.
std::expected<void, std::string> schedule_recording(shell::App& app, const std::string& choice_id,
                                                    std::int16_t utc_offset_minutes) {
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  auto state = app.states().calendar;
  if (!state) return std::unexpected(std::string(kCannotSchedule));
  auto snapshot = calendar_snapshot(app, *state);
  if (!snapshot || !snapshot->prompts_now) return std::unexpected(std::string(kCannotSchedule));
  const CalendarEvent* event = event_by_choice_id(*snapshot, choice_id, now);
  // Accepts starts more than 60 s and at most 24 h ahead: exactly 24 h passes, exactly 60 s does
  // not.
  if (!event || event->start_ms > cal::add_ms(now, 86'400'000) || now >= cal::sub_ms(event->start_ms, 60'000)) {
    return std::unexpected(std::string(kCannotSchedule));
  }
  std::optional<ScheduledRecording> previous;
  {
    LockGuard lock(state->schedule_lock);
    previous = std::move(state->scheduled);
    state->scheduled.reset();
  }
  // Must happen before the new key is inserted. When the same meeting is armed again, its old key
  // would otherwise still be present, added_key would stay empty, and a later cancel would leave
  // the mark behind.
  if (previous) unschedule_recording(*previous, *state);
  ScheduledRecording armed;
  armed.choice_id = choice_id;
  armed.invite = cal::invite_from_event(*event);
  armed.time_label = time_label(event->start_ms, utc_offset_minutes);
  {
    const auto key = cal::schedule_key_of_event(*event);
    LockGuard lock(state->memory_lock);
    // The mark keeps the prompt tick from offering a meeting that will be recorded anyway. The key
    // is remembered only if it was new, which is what unschedule_recording relies on.
    if (state->prompt_memory.prompted.insert(key).second) armed.added_key = key;
  }
  {
    LockGuard lock(state->schedule_lock);
    state->scheduled = std::move(armed);
    // A note about an earlier schedule would contradict the one just armed.
    state->notice.reset();
  }
  if (previous) record_schedule_signal(app, tel::ScheduleResult::Replaced);
  record_schedule_signal(app, tel::ScheduleResult::Armed);
  velto_base::logging::info(kTarget, "recording scheduled", {{"provider", provider_name(event->provider)}});
  schedule_tray_update(app, *state);
  return {};
}

void cancel_scheduled_recording(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  std::optional<ScheduledRecording> taken;
  {
    LockGuard lock(state->schedule_lock);
    taken = std::move(state->scheduled);
    state->scheduled.reset();
    // Written under the same lock that clears the schedule, so a reader never finds the schedule
    // gone without its note.
    if (taken) state->notice = make_schedule_notice(*taken, ScheduleNoticeKind::Cancelled, {}, now);
  }
  if (!taken) return;
  unschedule_recording(*taken, *state);
  velto_base::logging::info(kTarget, "scheduled recording cancelled");
  record_schedule_signal(app, tel::ScheduleResult::Cancelled);
  schedule_tray_update(app, *state);
}

// Starts or drops the schedule when its time has come and returns how long the caller may wait
// before the next call, for example 15 s when the meeting is 25 s away.
std::chrono::milliseconds scheduled_recording_tick(shell::App& app, std::uint64_t now) {
  auto state = app.states().calendar;
  if (!state) return kMaxWait;
  auto wait = [&]() -> std::chrono::milliseconds {
    LockGuard lock(state->schedule_lock);
    if (!state->scheduled) return kMaxWait;
    const std::uint64_t left = cal::sub_ms(cal::sub_ms(state->scheduled->invite.start_ms, kFireLeadMs), now);
    // Capped while still unsigned, so a very large value cannot turn negative in the cast.
    return std::min(kMaxWait, std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(left, 20'000))));
  };
  bool fire_window = false;
  {
    LockGuard lock(state->schedule_lock);
    fire_window = state->scheduled && now >= cal::sub_ms(state->scheduled->invite.start_ms, kFireLeadMs);
  }
  if (!fire_window) return wait();
  // The snapshot is fetched without schedule_lock, so the schedule may be cancelled meanwhile and
  // is checked again below.
  auto snapshot = calendar_snapshot(app, *state);
  std::optional<ScheduledRecording> fire;
  std::optional<tel::ScheduleResult> dropped;
  {
    LockGuard lock(state->schedule_lock);
    if (!state->scheduled) return kMaxWait;
    auto& s = *state->scheduled;
    // Tested before the event lookup, so waking up too late is reported as sleep even if the
    // meeting has since left the list.
    if (now > cal::add_ms(s.invite.start_ms, kMissedAfterMs)) {
      state->notice = make_schedule_notice(s, ScheduleNoticeKind::Asleep, {}, now);
      dropped = tel::ScheduleResult::Missed;
    } else if (snapshot && event_by_choice_id(*snapshot, s.choice_id, now)) {
      fire = std::move(s);
    } else {
      // The meeting is no longer listed, or there is no snapshot to confirm it, so the recording
      // is dropped rather than started.
      state->notice = make_schedule_notice(s, ScheduleNoticeKind::Cancelled, {}, now);
      dropped = tel::ScheduleResult::Cancelled;
    }
    // Cleared before the start is handed to the pool, so the next tick cannot fire it a second
    // time.
    state->scheduled.reset();
  }
  schedule_tray_update(app, *state);
  if (dropped) {
    velto_base::logging::info(kTarget, "scheduled recording not started");
    record_schedule_signal(app, *dropped);
  }
  if (fire) {
    app.runtime().spawn_blocking("scheduled recording", [&app, state, fire = std::move(*fire), now] {
      scheduled_recording_notice(app, *state, fire, now);
    });
  }
  return wait();
}

// Called from the prompt tick with its snapshot. It acts only before the firing point; from then
// on scheduled_recording_tick decides alone.
void drop_changed_schedule(shell::App& app, CalendarState& state, const CalendarSnapshot& snapshot, std::uint64_t now) {
  bool dropped = false;
  {
    LockGuard lock(state.schedule_lock);
    if (state.scheduled && now < cal::sub_ms(state.scheduled->invite.start_ms, kFireLeadMs) &&
        !event_by_choice_id(snapshot, state.scheduled->choice_id, now)) {
      state.notice = make_schedule_notice(*state.scheduled, ScheduleNoticeKind::Cancelled, {}, now);
      state.scheduled.reset();
      dropped = true;
    }
  }
  if (!dropped) return;
  velto_base::logging::info(kTarget, "scheduled recording dropped: its meeting changed");
  record_schedule_signal(app, tel::ScheduleResult::Cancelled);
  schedule_tray_update(app, state);
}

// Formats the line under schedule_lock and posts a copy, so the main thread needs only the tray's
// lock. With nothing scheduled the line is empty and clears the tray's entry.
void schedule_tray_update(shell::App& app, CalendarState& state) {
  std::optional<std::string> line;
  {
    LockGuard lock(state.schedule_lock);
    if (state.scheduled) {
      line = fmt::format("Recording at {} \u00b7 {}", state.scheduled->time_label, schedule_title(state.scheduled->invite));
    }
  }
  auto posted = app.shell().post([&app, line] {
    auto tray = app.states().tray.get();
    if (!tray) return;
    LockGuard lock(tray->lock);
    // Changes a copy of the current status, so the tray's other fields keep their values.
    auto status = tray->status;
    status.scheduled = line;
    tray::set_tray_icon(*tray, status);
  });
  if (!posted) velto_base::logging::warn(kTarget, "could not post a tray update", {{"err", posted.error()}});
  // Sent even if the post failed, because callers leave it to this function to announce the
  // changed schedule.
  emit_calendar_facts_changed(app);
}

}  // namespace velto_app_lib::calendar
