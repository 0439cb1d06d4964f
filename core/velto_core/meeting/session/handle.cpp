/*
 * Admits a meeting, starts its session thread and owns that thread through a handle. Admission
 * takes the session slot, then checks dictation, then claims the engine; guards undo the slot and
 * the claim on a refusal. The thread writes its report into a shared slot and sets an end signal,
 * both of which outlive a detached handle. Stop, join and bounded join go through the control
 * channel first, then the thread.
 */
#include "velto_core/meeting/session/handle.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
namespace vthread = velto_base::thread;

std::string_view meeting_start_refusal_text(MeetingStartRefusal refusal) {
  switch (refusal) {
    case MeetingStartRefusal::AlreadyRecording: return "A meeting is already being recorded.";
    case MeetingStartRefusal::DictationActive: return "A dictation is in progress. Try again in a moment.";
    case MeetingStartRefusal::TranscriptionBusy: return "Transcription is busy. Try again in a moment.";
    case MeetingStartRefusal::ThreadFailed: return "the meeting session thread could not be spawned";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new one is left out.
  return "Transcription is busy. Try again in a moment.";
}

MeetingSessionHandle::MeetingSessionHandle(SessionControlPart control, vthread::Thread thread,
                                           std::shared_ptr<std::optional<MeetingSessionReport>> result)
    : control_(std::move(control)), thread_(std::move(thread)), result_(std::move(result)) {}

MeetingSessionHandle::~MeetingSessionHandle() {
  // A moved-from handle still has an engaged optional, so joinable() is what keeps it from acting
  // on a thread it no longer owns.
  if (!thread_ || !thread_->joinable()) return;
  control_.send(SessionControl::Stop);
  if (thread_->finished()) {
    (void)thread_->join();
    return;
  }
  // Whoever drops the handle does not wait for the stop; the session finishes it alone.
  vlog::info(kMeetingTarget, "the meeting session is asked to stop and left to finish alone", {{"meeting_id", control_.meeting_id}});
  thread_->detach();
}

// The report is read only after the thread is joined, so the two never touch it at once. It is
// moved out and the thread reset, so a second call returns an empty report.
MeetingSessionReport MeetingSessionHandle::join() {
  control_.send(SessionControl::Stop);
  if (!thread_ || !thread_->joinable()) return empty_session_report(control_.meeting_id);
  auto joined = thread_->join();
  thread_.reset();
  if (joined && *result_) return std::move(**result_);
  // error() may be read only when the join failed; a thread that ended normally without a report
  // gets the fixed text.
  const std::string detail = joined ? std::string("the session left no report") : joined.error();
  vlog::error(kMeetingTarget, "the meeting session thread panicked", {{"meeting_id", control_.meeting_id}, {"detail", detail}});
  auto substitute = empty_session_report(control_.meeting_id);
  substitute.outcomes.push_back(MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::of(InterruptReason::Kind::AppCrash)}});
  return substitute;
}

// Once this returns, the handle owns no running thread, so a later join() gives the empty report
// whether the session ended in time or not.
bool MeetingSessionHandle::join_within(std::chrono::nanoseconds limit) {
  control_.send(SessionControl::Stop);
  if (!thread_ || !thread_->joinable()) return true;
  if (thread_->join_for(limit)) {
    thread_.reset();
    return true;
  }
  vlog::error(kMeetingTarget, "the meeting session did not end in time; it is left to finish alone",
              {{"meeting_id", control_.meeting_id}, {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()}});
  thread_->detach();
  thread_.reset();
  return false;
}

namespace {

// Gives the meeting-session slot back unless the start went through.
struct SlotGuard {
  SessionRegistry* registry;
  bool keep = false;
  ~SlotGuard() {
    if (!keep && registry) saturating_decrement(registry->active_meeting_sessions);
  }
};

// Sets the end signal however the body ends.
struct EndGuard {
  std::shared_ptr<SessionSignal> end;
  // Runs on a normal return and during unwinding, so waiters are woken even when the session
  // throws. It is declared before the report is assigned, so the report is in place when the
  // signal is set.
  ~EndGuard() { end->set(); }
};

}  // namespace

std::expected<MeetingSessionHandle, MeetingStartRefusal> spawn_meeting_session_thread(MeetingSessionConfig config) {
  // Copied out because config is moved into the thread later, while the slot guard keeps a raw
  // pointer to the registry until this function returns.
  auto registry = config.registry;
  std::uint64_t idle = 0;
  // The exchange from 0 to 1 lets one of two simultaneous starts through. The loser returns before
  // the slot guard exists, so it does not lower the winner's count.
  if (registry && !registry->active_meeting_sessions.compare_exchange_strong(idle, 1)) {
    return std::unexpected(MeetingStartRefusal::AlreadyRecording);
  }
  SlotGuard slot{registry.get()};
  if (config.active_dictation_captures && config.active_dictation_captures() != 0) return std::unexpected(MeetingStartRefusal::DictationActive);
  if (config.dictation_probe && config.dictation_probe()) return std::unexpected(MeetingStartRefusal::DictationActive);
  auto& claim = *config.engine.meeting_claim;
  if (claim.load() || (config.engine.standalone_busy && config.engine.standalone_busy())) {
    return std::unexpected(MeetingStartRefusal::TranscriptionBusy);
  }
  bool clear = false;
  // The earlier load is only a quick refusal; another holder may claim the engine after it, and
  // the exchange settles that. The lease is made after success, because its destructor would
  // otherwise clear a claim held by someone else.
  if (!claim.compare_exchange_strong(clear, true)) return std::unexpected(MeetingStartRefusal::TranscriptionBusy);
  // From here the claim is the session's; a thread that never starts gives it back.
  EngineLease claim_guard(config.engine.meeting_claim);
  config.engine.claims->fetch_add(1);

  auto hub = std::make_shared<MeetingEventHub>();
  auto [control_tx, control_rx] = vthread::make_channel<SessionControl>();
  auto end = std::make_shared<SessionSignal>();
  auto result = std::make_shared<std::optional<MeetingSessionReport>>();
  // Built before config is moved into the start state, since it copies the id, the store and the
  // sealed signal from it.
  SessionControlPart control{control_tx, config.meeting_id, hub, config.store, end, config.sealed};

  struct Start {
    vthread::Receiver<SessionControl> commands;
    MeetingSessionConfig config;
  };
  auto start = std::make_shared<Start>(Start{std::move(control_rx), std::move(config)});
  auto thread = vthread::spawn("velto-meeting-session", [start, hub, end, result] {
    EndGuard ended{end};
    *result = run_session_thread(std::move(start->commands), std::move(start->config), hub);
  });
  if (!thread) {
    vlog::error(kMeetingTarget, "the meeting session thread could not be spawned", {{"error", thread.error()}});
    return std::unexpected(MeetingStartRefusal::ThreadFailed);
  }
  // The session thread holds the claim with its record from here.
  claim_guard.hand_over();
  // Without this the guard would lower the slot on return and a second meeting could be admitted
  // beside this one.
  slot.keep = true;
  return MeetingSessionHandle(std::move(control), std::move(*thread), std::move(result));
}

// Needs only the control part, so a copy can still wait after the handle has detached its thread.
bool wait_for_session_end(const SessionControlPart& control, std::chrono::nanoseconds limit) { return control.end->wait_for(limit); }

void meeting_start_options_apply(MeetingSessionConfig& config, trace::MeetingStartSource started_from, std::optional<store::MeetingInvite> invite) {
  config.started_from = started_from;
  // Assigned even without an invite, which clears a title already set; the description is replaced
  // only when it is empty.
  config.title = invite ? invite->title : std::nullopt;
  if (invite && config.description.empty()) config.description = invite->description_context;
  // Moved last, because the lines above still read the invite.
  config.invite = std::move(invite);
}

}  // namespace velto_core::meeting::session
