/*
 * Tells whether a meeting is live, passes control codes to it and makes background language-model
 * work give way. Requests copy the live meeting under the state's lock and call its control
 * function after releasing it, so that function may take the lock itself.
 */
#include "velto_app_lib/meeting/meeting_state.hpp"

#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting {

bool meeting_is_live(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return false;
  velto_base::sync::LockGuard lock(state->lock);
  return state->live.has_value();
}

void preempt_background_llm_work(shell::App& app) {
  // The signal goes out first, so it is given even in a run without the meeting state.
  app.process().llm_preemption.signal();
  auto m = app.states().meetings;
  if (!m) return;
  std::shared_ptr<NotesJob> job;
  {
    velto_base::sync::LockGuard lock(m->lock);
    job = m->notes_job;
  }
  // The wait can last seconds, so it runs outside the lock; the copied pointer keeps the job alive
  // if the state drops it meanwhile.
  if (job && job->wait_slot_free) job->wait_slot_free();
}

std::optional<MeetingStopHandle> request_meeting_stop(shell::App& app, MeetingControlCode reason) {
  auto state = app.states().meetings;
  if (!state) return std::nullopt;
  std::optional<LiveMeeting> live;
  {
    velto_base::sync::LockGuard lock(state->lock);
    live = state->live;
  }
  if (!live) return std::nullopt;
  if (live->control) live->control(reason);
  velto_base::logging::info("velto_app::meeting", "meeting stop requested",
                            {{"meeting_id", live->id}, {"reason", static_cast<int>(reason)}});
  // The handle carries its own copy of the wait function, so the caller can still wait after the
  // state's live meeting is cleared.
  return MeetingStopHandle{live->id, live->wait_sealed};
}

namespace {
// Success means that a live meeting was found and the request passed on, not that it has already
// paused, resumed or stopped.
std::expected<void, std::string> send(shell::App& app, MeetingControlCode code, const char* logged) {
  auto state = app.states().meetings;
  if (!state) return std::unexpected(std::string(kMeetingsUnavailable));
  std::optional<LiveMeeting> live;
  {
    velto_base::sync::LockGuard lock(state->lock);
    live = state->live;
  }
  if (!live) return std::unexpected(std::string(kNoMeeting));
  if (live->control) live->control(code);
  velto_base::logging::info("velto_app::meeting", logged, {{"meeting_id", live->id}});
  return {};
}
}  // namespace

std::expected<void, std::string> request_meeting_pause(shell::App& app) {
  return send(app, MeetingControlCode::Pause, "meeting pause requested");
}
std::expected<void, std::string> request_meeting_resume(shell::App& app) {
  return send(app, MeetingControlCode::Resume, "meeting resume requested");
}
std::expected<void, std::string> stop_live_meeting(shell::App& app) {
  return send(app, MeetingControlCode::Stop, "meeting stop requested");
}

}  // namespace velto_app_lib::meeting
