/*
 * Reads and changes the shared meeting state, and passes control codes to the live meeting.
 * Functions copy or swap what they need under the state's lock and call into sessions, jobs and
 * threads only after letting it go, since those calls can wait or come back to this state. A start
 * ends either in record_live_meeting, which installs the meeting, or in
 * restore_pending_meeting_context, which gives back the prepared text. Calls that go through the
 * app also allow for the meeting state being absent.
 */
#include "velto_app_lib/meeting/state/meeting_state.hpp"

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/meeting/session/handle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting {

// This and the next two factories let MeetingState fill its members while the header only
// forward-declares their types; the full types are needed here alone.
std::shared_ptr<velto_core::meeting::session::SessionRegistry> new_session_registry() {
  return std::make_shared<velto_core::meeting::session::SessionRegistry>();
}

std::shared_ptr<velto_core::meeting::recover::RecoveryState> new_recovery_state() {
  return std::make_shared<velto_core::meeting::recover::RecoveryState>();
}

std::shared_ptr<velto_core::meeting::passes::ExclusiveSlots> new_exclusive_slots() {
  return std::make_shared<velto_core::meeting::passes::ExclusiveSlots>();
}

void set_meeting_host(MeetingState& state, std::shared_ptr<MeetingHost> host, std::shared_ptr<MeetingPhaseObserver> observer) {
  velto_base::sync::LockGuard lock(state.lock);
  state.host = std::move(host);
  state.observer = std::move(observer);
}

// The returned pointer keeps the host alive after the lock is gone. Null means no meeting state or
// no host handed in yet.
std::shared_ptr<MeetingHost> meeting_host(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return nullptr;
  velto_base::sync::LockGuard lock(state->lock);
  return state->host;
}

std::shared_ptr<MeetingPhaseObserver> meeting_observer(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return nullptr;
  velto_base::sync::LockGuard lock(state->lock);
  return state->observer;
}

// The copy may outlive the meeting, so having one does not prove that the meeting is still live.
std::optional<LiveMeetingHandle> live_meeting_control(MeetingState& state) {
  velto_base::sync::LockGuard lock(state.lock);
  return state.live;
}

std::shared_ptr<LiveTranscript> live_session_for_meeting(MeetingState& state, std::string_view meeting_id) {
  velto_base::sync::LockGuard lock(state.lock);
  if (!state.live_session || state.live_session->first != meeting_id) return nullptr;
  return state.live_session->second;
}

void restore_pending_meeting_context(MeetingState& state, std::string description, std::optional<std::string> project) {
  velto_base::sync::LockGuard lock(state.lock);
  // Acts only while a start is under way. Once record_live_meeting has cleared the flag, a late
  // call changes nothing and cannot overwrite what was prepared since.
  if (!std::exchange(state.starting, false)) return;
  state.pending_description = std::move(description);
  state.pending_project = std::move(project);
}

std::expected<void, std::string> record_live_meeting(MeetingState& state,
                                                     std::shared_ptr<velto_core::meeting::session::MeetingSessionHandle> session,
                                                     LiveMeetingHandle live) {
  // Declared outside the locked block so that the session it takes over is not destroyed under the
  // lock.
  std::shared_ptr<velto_core::meeting::session::MeetingSessionHandle> released;
  bool refused = false;
  {
    velto_base::sync::LockGuard lock(state.lock);
    if (state.live) {
      // The flag `starting` stays set on a refusal, so the caller can still put the pending
      // context back.
      refused = true;
      released = std::move(session);
    } else {
      // Must come before `live` is moved from, as it reads the id.
      state.live_session.emplace(live.id, std::make_shared<LiveTranscript>());
      state.live = std::move(live);
      // Holds any session left from an earlier meeting, which is then released below like a
      // refused one.
      released = std::exchange(state.session, std::move(session));
      state.starting = false;
    }
  }
  // Released after the lock: a handle that still holds its thread sends the session a stop.
  released.reset();
  if (refused) return std::unexpected(std::string(kAnotherMeeting));
  return {};
}

void set_meeting_levels_handle(MeetingState& state, std::shared_ptr<LevelsThreadHandle> handle) {
  std::shared_ptr<LevelsThreadHandle> replaced;
  {
    velto_base::sync::LockGuard lock(state.lock);
    // Swapped under the lock but stopped after it, because the stop can wait up to two seconds.
    // Passing null just stops the current thread.
    replaced = std::exchange(state.meeting_levels, std::move(handle));
  }
  if (replaced) stop_meeting_levels_thread(*replaced);
}

// The separator is added even without a detail, so "ab" with "c" and "a" with "bc" give different
// keys, while an absent and an empty detail give the same one.
std::string format_shared_label(std::string_view text, const std::optional<std::string>& detail) {
  std::string out(text);
  out += '\x1f';
  if (detail) out += *detail;
  return out;
}

// False while a start is still under way; only an installed meeting counts.
bool meeting_is_live(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return false;
  velto_base::sync::LockGuard lock(state->lock);
  return state->live.has_value();
}

void preempt_background_llm_work(shell::App& app) {
  // Signalled first and without the meeting state, so other background work is asked to yield even
  // when there is no notes job.
  app.process().llm_preemption.signal();
  auto m = app.states().meetings;
  if (!m) return;
  std::shared_ptr<NotesJob> job;
  {
    velto_base::sync::LockGuard lock(m->lock);
    job = m->notes_job;
  }
  // Called on a copy outside the lock, as it can block for seconds; the shared pointer keeps the
  // job alive meanwhile.
  if (job && job->wait_slot_free) job->wait_slot_free();
}

// Only asks: the meeting stays in the state, and the caller uses the returned handle to wait for
// the sealing. Nothing is returned when no meeting is live.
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
  return MeetingStopHandle{live->id, live->wait_sealed};
}

namespace {
// Shared by pause, resume and stop. Success means that a meeting was live when the state was read,
// not that the session has already acted on the code.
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
// Unlike request_meeting_stop, this reports a missing meeting as an error text and gives no handle
// to wait on.
std::expected<void, std::string> stop_live_meeting(shell::App& app) {
  return send(app, MeetingControlCode::Stop, "meeting stop requested");
}

}  // namespace velto_app_lib::meeting
