/*
 * Follows one live meeting from its own thread and turns the session's events into what the pages,
 * tray and observer are told. The thread sits in run, which receives an event and gives it to
 * handle; that updates state_ and emits the result. An ended event or a closed channel leads to
 * finish, which takes the meeting out of the application's state, joins its session and hands the
 * saved meeting on. The transcript cell and the meeting state are shared with other code and have
 * their own locks. A stop request makes run return without finish.
 */
#include "velto_app_lib/meeting/live/forwarder.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/memory/heap.hpp"
#include "velto_core/meeting/session/handle.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace mstore = velto_core::meeting::store;
namespace vlog = velto_base::logging;
constexpr std::string_view kForwarderTarget = "velto_app::meeting";
// Serves two purposes: the first speaker number is_system_label rejects, and the ceiling at which
// a label's turn count stays.
constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// A wall clock set back during a meeting then gives an elapsed time of zero, where plain unsigned
// subtraction would wrap to a huge one.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// "sys-" and a decimal number below 4294967295.
bool is_system_label(std::string_view label) {
  if (!label.starts_with("sys-") || label.size() == 4) return false;
  std::uint64_t n = 0;
  for (char c : label.substr(4)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is below 2^32 before every multiplication and a long run of
    // digits cannot overflow 64 bits. "sys-4294967294" passes and "sys-4294967295" does not;
    // leading zeros are accepted, as in "sys-007".
    if (n >= kMaxCount) return false;
  }
  return true;
}

// Drops the placeholder row, holds a row of a system speaker not yet announced, and otherwise
// gives the row back to be shown (its held copies dropped). Under the cell's lock.
std::optional<mstore::SpeakerAssignment> admit_speaker_row(LiveTranscript& cell, const mstore::SpeakerAssignment& row)
    VELTO_REQUIRES(cell.lock) {
  if (velto_core::meeting::is_unknown_speaker_label(row.speaker)) return std::nullopt;
  if (is_system_label(row.speaker) && std::find(cell.announced.begin(), cell.announced.end(), row.speaker) == cell.announced.end()) {
    // A newer row for the same local_id replaces the held one, so a speaker whose row is revised
    // while waiting is shown with the latest version only.
    auto same = std::find_if(cell.held.begin(), cell.held.end(), [&](const auto& h) { return h.local_id == row.local_id; });
    if (same != cell.held.end()) {
      *same = row;
    } else {
      cell.held.push_back(row);
    }
    return std::nullopt;
  }
  // The row now shown is newer than its held copies. If local_id 3 was held under "sys-2" and now
  // arrives under the announced "sys-1", a kept copy would later be released and put the old
  // assignment back.
  std::erase_if(cell.held, [&](const auto& h) { return h.local_id == row.local_id; });
  return row;
}

// Gives back one held row whose speaker is this label, once the label is announced. Further rows
// held under the same label stay until its next final utterance, since on_final takes one each
// time.
std::optional<mstore::SpeakerAssignment> take_pending_speaker_row(LiveTranscript& cell, std::string_view label) VELTO_REQUIRES(cell.lock) {
  if (std::find(cell.announced.begin(), cell.announced.end(), label) == cell.announced.end()) return std::nullopt;
  auto at = std::find_if(cell.held.begin(), cell.held.end(), [&](const auto& h) { return h.speaker == label; });
  if (at == cell.held.end()) return std::nullopt;
  // Moved out before the erase, which invalidates the iterator.
  auto row = std::move(*at);
  cell.held.erase(at);
  return row;
}

bool completed(const msession::MeetingOutcome& o) { return std::holds_alternative<msession::MeetingOutcome::Completed>(o.value); }

}  // namespace

// Records an outcome for the next phase event and returns true only for the first silent system
// audio, the one case the observer is warned about. Completed changes nothing; any other outcome
// replaces the banner, while a warning already set stays.
bool apply_meeting_outcome(MeetingForwarderState& state, const msession::MeetingOutcome& outcome) {
  if (completed(outcome)) return false;
  state.banner = std::string(msession::meeting_outcome_message(outcome));
  if (!std::holds_alternative<msession::MeetingOutcome::SystemAudioSilent>(outcome.value)) return false;
  state.warning = MeetingWarning{MeetingWarningKind::SystemAudioSilent, std::string(kCantHearTheCall)};
  return !std::exchange(state.warned_system_audio_silent, true);
}

// Counts turns, not utterances: consecutive finals under one label are one turn. Labels A, A, B, A
// give A two turns and B one. A partial neither counts nor breaks a run. True means a new turn
// began, even when the count already stands at its ceiling.
bool count_speaker_turn(MeetingForwarderState& state, const records::UtteranceView& view) {
  if (view.partial || state.last_turn_label == view.label) return false;
  auto& n = state.turns[view.label];
  if (n < kMaxCount) ++n;
  state.last_turn_label = view.label;
  return true;
}

records::GapView gap_view(const msession::GapEvent& gap) {
  records::GapView v;
  v.track = records::track_kind(gap.track);
  switch (gap.kind) {
    case mstore::GapKind::CaptureLoss: v.kind = records::GapKind::CaptureLoss; break;
    case mstore::GapKind::Silent: v.kind = records::GapKind::Silent; break;
    case mstore::GapKind::ConsumerLoss: v.kind = records::GapKind::ConsumerLoss; break;
    case mstore::GapKind::Paused: v.kind = records::GapKind::Paused; break;
  }
  v.at_ms = gap.at_ms;
  v.length_ms = mstore::gap_length_ms(gap);
  v.repair = gap.repairable ? records::GapRepair::Pending : records::GapRepair::NotRecovered;
  return v;
}

MeetingEndedEvent meeting_ended_event(const meeting::FinishedMeeting& finished, const msession::MeetingSessionReport& report,
                                      std::vector<std::string> stale_partial_ids) {
  MeetingEndedEvent e;
  e.meeting_id = finished.meeting_id;
  // Needs actual text, while store_settled below looks only at whether a salvage transcript is
  // present. An empty one therefore gives a banner without a kept transcript and a store that is
  // not settled.
  const bool transcript_kept = report.salvage_transcript && !report.salvage_transcript->empty();
  // With several outcomes the last one decides the closing sentence.
  e.banner = finished.outcomes.empty() ? std::string("The meeting ended.")
                                       : std::string(msession::meeting_outcome_message(finished.outcomes.back(), transcript_kept));
  e.salvage_transcript = report.salvage_transcript;
  // The session keeps a salvage transcript exactly when rows did not reach the store.
  e.store_settled = !report.salvage_transcript.has_value();
  e.duration_ms = report.duration_ms;
  e.utterance_count = report.utterances;
  e.gap_count = report.gap_count;
  // Gives the page a fixed order, whatever order the caller collected the ids in.
  std::sort(stale_partial_ids.begin(), stale_partial_ids.end());
  e.stale_partial_ids = std::move(stale_partial_ids);
  return e;
}

MeetingEventForwarder::MeetingEventForwarder(shell::App& app, std::string meeting_id, std::shared_ptr<LiveTranscript> cell,
                                             std::uint64_t started_at_unix_ms, const velto_base::clock::Clock& clock, SavedHandler saved)
    : app_(app), meeting_id_(std::move(meeting_id)), clock_(clock), saved_(std::move(saved)), user_name_(meeting::library::meeting_user_name(app)) {
  // A meeting with no shared transcript gets an empty cell of its own, so the handlers can lock
  // state_.cell without testing it.
  state_.cell = cell ? std::move(cell) : std::make_shared<LiveTranscript>();
  state_.started_at_unix_ms = started_at_unix_ms;
}

// Recorded time: wall time since the start, less finished pauses, less the pause still open.
// Started at 1000 and now 61000, with 10000 paused before and 5000 in the open pause, gives 45000.
// During a pause the figure stands still, because the open pause grows as fast as the wall time.
std::uint64_t MeetingEventForwarder::elapsed_ms() const {
  const auto a = saturating_sub(velto_base::clock::unix_ms(clock_), state_.started_at_unix_ms);
  const auto b = saturating_sub(a, state_.paused_total_ms);
  const std::uint64_t current = state_.pause_started ? velto_base::clock::elapsed_ms(*state_.pause_started, clock_.monotonic()) : 0;
  return saturating_sub(b, current);
}

// Sends the whole current state each time, not a change, so callers must update state_ first.
void MeetingEventForwarder::emit_phase() {
  MeetingPhaseEvent e;
  e.meeting_id = meeting_id_;
  e.phase = state_.phase;
  e.live = !state_.ended;
  e.banner = state_.banner;
  e.warning = state_.warning;
  e.remaining_ms = state_.remaining_ms;
  e.elapsed_ms = elapsed_ms();
  emit_meeting_phase(app_, e);
}

void MeetingEventForwarder::post_tray_status() {
  // Before the first phase there is nothing to show, and after the end the observer hears from
  // finish instead.
  if (!state_.phase || *state_.phase == MeetingViewPhase::Ended) return;
  auto observer = meeting::meeting_observer(app_);
  if (!observer) return;
  switch (*state_.phase) {
    case MeetingViewPhase::Recording: return observer->meeting_activity(MeetingActivity::Recording, std::nullopt, elapsed_ms());
    case MeetingViewPhase::Paused: return observer->meeting_activity(MeetingActivity::Paused, std::nullopt, elapsed_ms());
    default: return observer->meeting_activity(MeetingActivity::WritingNotes, std::nullopt, 0);
  }
}

// Runs when a second passes without an event, which keeps the shown elapsed time moving through
// silence.
void MeetingEventForwarder::quiet_tick() { post_tray_status(); }

void MeetingEventForwarder::close_pause() {
  // With no pause open this does nothing, so the first recording phase and the end of the meeting
  // can both call it freely.
  if (!state_.pause_started) return;
  const auto length = velto_base::clock::elapsed_ms(*state_.pause_started, clock_.monotonic());
  // The room left is compared before adding, so the total stops at the maximum instead of wrapping
  // to a small number.
  state_.paused_total_ms =
      length > std::numeric_limits<std::uint64_t>::max() - state_.paused_total_ms ? std::numeric_limits<std::uint64_t>::max() : state_.paused_total_ms + length;
  state_.pause_started.reset();
}

void MeetingEventForwarder::on_pause_changed(bool paused) {
  if (paused) {
    // A repeated pause event keeps the first start; restarting it would count the time already
    // paused as recorded.
    if (!state_.pause_started) state_.pause_started = clock_.monotonic();
    state_.phase = MeetingViewPhase::Paused;
  } else {
    close_pause();
    state_.phase = MeetingViewPhase::Recording;
  }
  emit_phase();
  post_tray_status();
}

void MeetingEventForwarder::on_outcome(const msession::MeetingOutcome& outcome) {
  const bool first_warning = apply_meeting_outcome(state_, outcome);
  // Emitted for every outcome, so the pages see each new banner; only the observer's warning is
  // limited to once.
  emit_phase();
  if (!first_warning) return;
  if (auto observer = meeting::meeting_observer(app_)) observer->meeting_warning(kCantHearTheCall, msession::meeting_outcome_message(outcome));
}

void MeetingEventForwarder::on_final(const msession::Utterance& utterance) {
  auto& cell = *state_.cell;
  records::UtteranceView view;
  std::optional<mstore::SpeakerAssignment> released;
  {
    velto_base::sync::LockGuard lock(cell.lock);
    // A system speaker is announced by its first final utterance. This comes before the view is
    // built and before a held row is looked for, since both go by the announced list.
    if (auto label = utterance.attribution.label(); label && is_system_label(*label) &&
        std::find(cell.announced.begin(), cell.announced.end(), *label) == cell.announced.end()) {
      cell.announced.emplace_back(*label);
    }
    view = meeting::library::utterance_view(mstore::view_of(utterance), {}, cell.announced, user_name_);
    if (auto label = utterance.attribution.label()) released = take_pending_speaker_row(cell, *label);
  }
  const bool new_turn = count_speaker_turn(state_, view);
  // A final takes its id off the list of open partials; ids still there at the end are reported as
  // stale.
  state_.partial_ids.erase(view.id);
  emit_meeting_transcript(app_, view);
  // Called only after the block above has let go of the cell's lock, which show_speaker_row takes
  // itself. The turn is already counted by then, so the row goes out with the new number.
  if (released) {
    show_speaker_row(*released);
  } else if (auto shown = state_.shown_speakers.find(view.label); new_turn && shown != state_.shown_speakers.end()) {
    // A speaker already shown keeps its row; only its count of turns moved.
    shown->second.turns = state_.turns[view.label];
    emit_meeting_speakers(app_, shown->second);
  }
}

// Shows text that may still change. It announces no speaker, counts no turn and releases no held
// row; those wait for the final utterance.
void MeetingEventForwarder::on_partial(const msession::Utterance& utterance) {
  records::UtteranceView view;
  {
    velto_base::sync::LockGuard lock(state_.cell->lock);
    view = meeting::library::utterance_view(mstore::view_of(utterance), {}, state_.cell->announced, user_name_);
  }
  view.partial = true;
  state_.partial_ids.insert(view.id);
  emit_meeting_transcript(app_, view);
}

void MeetingEventForwarder::show_speaker_row(const msession::SpeakerAssignment& row) {
  auto& cell = *state_.cell;
  std::optional<mstore::SpeakerAssignment> shown;
  {
    velto_base::sync::LockGuard lock(cell.lock);
    shown = admit_speaker_row(cell, row);
  }
  if (!shown) return;
  // The shared pointer is copied under the meeting state's lock and keeps the store alive for the
  // count below, which runs with no lock held here. The cell's lock and this one are taken in
  // turn, never nested.
  std::shared_ptr<velto_core::speaker::store::SpeakerStore> speakers;
  if (auto m = app_.states().meetings) {
    velto_base::sync::LockGuard lock(m->lock);
    speakers = m->speaker_store;
  }
  const auto voiceprints = meeting::library::speaker_voiceprint_count(speakers.get(), *shown);
  records::SpeakerView view;
  {
    velto_base::sync::LockGuard lock(cell.lock);
    view = meeting::library::speaker_view(*shown, cell.announced, 0, voiceprints, user_name_);
  }
  // The turn count is keyed by the label the view has just worked out, so it can be filled in only
  // now; a speaker with no final utterance yet gets 0.
  auto turns = state_.turns.find(view.label);
  view.turns = turns == state_.turns.end() ? 0 : turns->second;
  // Kept so that on_final can send the row again with a new count without building it anew.
  state_.shown_speakers.insert_or_assign(view.label, view);
  emit_meeting_speakers(app_, view);
}

void MeetingEventForwarder::on_saved(const msession::MeetingSessionReport& report) {
  if (auto m = app_.states().meetings) {
    velto_base::sync::LockGuard lock(m->lock);
    // The id is compared so that another meeting's transcript is not dropped.
    if (m->live_session && m->live_session->first == meeting_id_) m->live_session.reset();
  }
  state_.ended = true;
  close_pause();
  state_.phase = MeetingViewPhase::Ended;
  state_.remaining_ms.reset();
  // The closing phase event carries no banner or warning; the ended event below brings its own
  // sentence.
  state_.banner.reset();
  state_.warning.reset();
  emit_phase();
  finished_ = meeting::finished_meeting_from(report);
  std::vector<std::string> stale(state_.partial_ids.begin(), state_.partial_ids.end());
  state_.partial_ids.clear();
  emit_meeting_ended(app_, meeting_ended_event(*finished_, report, std::move(stale)));
}

// Returns false only for the ended event, which ends the loop in run. If that event has no report,
// on_saved is skipped and finished_ stays empty, so finish hands no meeting on.
bool MeetingEventForwarder::handle(const msession::MeetingEvent& event) {
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, msession::PhaseEvent>) {
          // The live view follows recording and pause; the stop's own phases are not shown.
          if (e.phase == msession::SessionPhase::Recording) on_pause_changed(false);
          if (e.phase == msession::SessionPhase::Paused) on_pause_changed(true);
        } else if constexpr (std::is_same_v<E, msession::MeetingOutcome>) {
          on_outcome(e);
        } else if constexpr (std::is_same_v<E, msession::UtteranceEvent>) {
          on_final(e.utterance);
        } else if constexpr (std::is_same_v<E, msession::PartialEvent>) {
          on_partial(e.utterance);
        } else if constexpr (std::is_same_v<E, msession::GapEvent>) {
          emit_meeting_transcript(app_, gap_view(e));
        } else if constexpr (std::is_same_v<E, msession::SpeakerAssignment>) {
          show_speaker_row(e);
        } else if constexpr (std::is_same_v<E, msession::CapCountdown>) {
          state_.remaining_ms = e.remaining_ms;
          emit_phase();
        } else if constexpr (std::is_same_v<E, msession::EndedEvent>) {
          if (e.report) on_saved(*e.report);
          return false;
        }
        return true;
      },
      event.value);
}

// Takes the meeting apart in a fixed order: state entries, levels thread, session, the saved
// handler, memory, the observer, and last the active count.
void MeetingEventForwarder::finish() {
  std::shared_ptr<velto_core::meeting::session::MeetingSessionHandle> session;
  std::shared_ptr<meeting::LevelsThreadHandle> levels;
  std::shared_ptr<meeting::LiveStatusSlot> status;
  if (auto m = app_.states().meetings) {
    {
      velto_base::sync::LockGuard lock(m->lock);
      m->live.reset();
      m->live_session.reset();
      // The handles are moved out under the lock but stopped and joined after it is released, so a
      // join of up to five seconds does not hold up others who need the meeting state.
      session = std::move(m->session);
      levels = std::move(m->meeting_levels);
    }
    status = m->live_status;
    velto_base::sync::LockGuard lock(status->lock);
    if (status->meeting_id == meeting_id_) status->meeting_id.reset();
  }
  if (levels) meeting::stop_meeting_levels_thread(*levels);
  // The session has sent its last event and is returning: it is joined, not left behind.
  if (session) (void)session->join_within(std::chrono::seconds(5));
  // Gives up this thread's hold on the session before the memory release below, which can return
  // only what has already been freed.
  session.reset();
  // The saved meeting is handed on only now: its notes request must not see it still live.
  if (finished_ && saved_) saved_(app_, *finished_);
  // The session's engines, audio and passes are gone: a meeting's worth of freed memory would
  // otherwise stay with the allocator while the program sits idle.
  velto_base::memory::release_free_memory("meeting");
  velto_base::memory::release_clean_file_pages();
  bool other_live = false;
  if (status) {
    velto_base::sync::LockGuard lock(status->lock);
    // Our own id was cleared above, so an id found here belongs to another meeting, and the
    // observer is told that one is live.
    other_live = status->meeting_id.has_value();
  }
  emit_phase();
  if (auto observer = meeting::meeting_observer(app_)) observer->meeting_ended(other_live);
  // Last, so that the quit flow waits for the saved meeting to be handed on.
  auto& active = app_.process().meeting_session_active;
  // Takes one off the count but never goes below zero, where an unsigned subtraction would wrap. A
  // failed exchange reloads n, so the test for zero is made again on the fresh value.
  for (auto n = active.load(); n > 0 && !active.compare_exchange_weak(n, n - 1);) {
  }
}

void MeetingEventForwarder::run(msession::EventReceiver events, std::stop_token stop) {
  using namespace std::chrono_literals;
  for (;;) {
    // Looked at before each receive, so a waiting thread notices a stop within about a second.
    // This way out skips finish, leaving the live entries and the active count untouched.
    if (stop.stop_requested()) {
      events.release();
      return;
    }
    msession::MeetingEvent event;
    const auto got = velto_base::thread::recv_within(events, std::chrono::nanoseconds(1s), event);
    if (got == velto_base::thread::RecvStatus::Timeout) {
      quiet_tick();
      continue;
    }
    // A channel that closes without an ended event still goes through finish, so the meeting does
    // not stay live.
    if (got == velto_base::thread::RecvStatus::Closed) break;
    if (!handle(event)) break;
  }
  events.release();
  finish();
}

std::optional<ForwarderThread> spawn_meeting_event_forwarder(shell::App& app, const meeting::LiveMeetingHandle& live, msession::EventReceiver events,
                                                             std::uint64_t started_at_unix_ms, SavedHandler saved) {
  std::shared_ptr<LiveTranscript> cell;
  if (auto m = app.states().meetings) cell = meeting::live_session_for_meeting(*m, live.id);
  // Built on the caller's thread, but used on the new one along with app, so app must outlive the
  // thread.
  auto forwarder = std::make_shared<MeetingEventForwarder>(app, live.id, std::move(cell), started_at_unix_ms, app.clock(), std::move(saved));
  // Holding the receiver by shared pointer keeps the closure copyable; the thread moves it out
  // once, when it starts.
  auto rx = std::make_shared<msession::EventReceiver>(std::move(events));
  auto thread = ForwarderThread::spawn("velto-meeting-events",
                                       [forwarder, rx](velto_base::thread::WorkerControl& control) { forwarder->run(std::move(*rx), control.stop_token()); });
  // The caller gets nothing back and must end the meeting itself, since no thread is left to
  // follow its events or run finish.
  if (!thread) {
    vlog::warn(kForwarderTarget, "could not spawn the meeting event forwarder; this session's events will not reach a window", {{"err", thread.error()}});
    return std::nullopt;
  }
  return std::move(*thread);
}

}  // namespace velto_app_lib::meeting::live
