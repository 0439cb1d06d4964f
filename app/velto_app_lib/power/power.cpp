/*
 * Reacts to the machine sleeping and waking. install_power_watch hooks the sleep service to
 * on_power_event, which on sleep asks the live meeting to stop and waits briefly for it, and on
 * wake signals the meeting, then runs the calendar ticks by the current time.
 */
#include "velto_app_lib/power/power.hpp"

#include <atomic>
#include <chrono>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::power {

std::expected<void, SleepWatchError> install_power_watch(shell::App& app) {
  // Once per application, and so once per process in the program.
  if (app.states().sleep_watched.exchange(true)) {
    return std::unexpected(SleepWatchError{SleepWatchError::Kind::AlreadyWatched, {}});
  }
  if (!app.services().sleep) return std::unexpected(SleepWatchError{SleepWatchError::Kind::Unsupported, {}});
  // The callback keeps a reference, so app has to outlive the watch.
  return app.services().sleep->watch([&app](PowerEvent e) { on_power_event(app, e); });
}

void on_power_event(shell::App& app, PowerEvent event) {
  using namespace std::chrono_literals;
  if (event == PowerEvent::Sleep) {
    calendar::withdraw_calendar_prompt(app);
    auto handle = meeting::request_meeting_stop(app, meeting::MeetingControlCode::StopForSleep);
    if (!handle) return;
    // The limit of 1.5 seconds keeps a slow stop from holding this handler; a handle without a
    // wait function is logged as not sealed.
    const bool sealed = handle->wait ? handle->wait(1500ms) : false;
    velto_base::logging::info("velto_app::power", "the computer is going to sleep",
                              {{"meeting_id", handle->meeting_id}, {"sealed", sealed}});
    return;
  }
  if (auto m = app.states().meetings) {
    std::optional<meeting::LiveMeeting> live;
    {
      // Copied under the lock, so that control and the log run after it is released.
      velto_base::sync::LockGuard lock(m->lock);
      live = m->live;
    }
    if (live) {
      if (live->control) live->control(meeting::MeetingControlCode::Woke);
      velto_base::logging::info("velto_app::power", "the computer woke", {{"meeting_id", live->id}});
    }
  }
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  (void)calendar::scheduled_recording_tick(app, now);
  calendar::calendar_prompt_tick(app, now);
  if (app.states().calendar) calendar::request_calendar_refresh(app);
}

}  // namespace velto_app_lib::power
