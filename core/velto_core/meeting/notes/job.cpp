/*
 * Runs at most one notes pass at a time, on a thread of its own. A request takes the slot, marks
 * the meeting's row Pending and starts run_pass, which resolves a runner, asks it for an answer,
 * stores the result, reports and frees the slot. A refused request in most cases leaves the row
 * owing a pass, and resume_pending_notes_passes later picks such rows up. slot_mu_ guards the slot
 * and the closed flag; the Running record is shared between the slot and the thread, so that a
 * waiter can cancel the pass.
 */
#include "velto_core/meeting/notes/job.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/notes/items.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::meeting::notes {

namespace {

namespace logging = velto_base::logging;
using store::MeetingRecord;
using trace::NotesState;

constexpr std::string_view kJobLog = "velto_core::meeting";
constexpr auto kSlotWait = std::chrono::seconds(5);

// Only these two states are resumed; a Failed pass is not tried again by the tick.
bool owes_a_pass(NotesState s) { return s == NotesState::Pending || s == NotesState::Interrupted; }

std::string_view outcome_text(NotesRequestOutcome::Kind kind) {
  switch (kind) {
    case NotesRequestOutcome::Kind::Requested: return "requested";
    case NotesRequestOutcome::Kind::Busy: return "busy";
    case NotesRequestOutcome::Kind::Recording: return "recording";
    case NotesRequestOutcome::Kind::NotReady: return "not ready";
  }
  return "";
}

}  // namespace

bool is_meeting_complete(const store::MeetingState& state) { return state.kind == store::MeetingState::Kind::Complete; }

// Shared by the slot and the pass thread. The members used across threads are atomics behind
// shared pointers, so they can be read and set without slot_mu_ and outlive the slot.
struct NotesJob::Running {
  std::string meeting_id;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The runner's backend plus 1 once known; 1 is the local model server.
  std::shared_ptr<std::atomic<std::uint8_t>> backend_marker = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// The row is the copy taken when the request was accepted, so scope and context revision stay
// fixed for the whole pass. The profile lives here so that it still reaches the report after an
// exception.
struct NotesJob::Context {
  MeetingRecord row;
  std::shared_ptr<Running> running;
  std::optional<trace::LocalProfileLevel> local_profile;
};

std::shared_ptr<NotesJob> NotesJob::create(NotesJobParts parts) { return std::shared_ptr<NotesJob>(new NotesJob(std::move(parts))); }

std::optional<std::string> NotesJob::running_meeting() const {
  velto_base::sync::LockGuard lk(slot_mu_);
  if (!slot_) return std::nullopt;
  return slot_->meeting_id;
}

// The caller must hold slot_mu_. The notification wakes wait_notes_slot_free.
void NotesJob::clear_slot_locked() {
  slot_.reset();
  slot_emptied_.notify_all();
}

void NotesJob::release_slot(const std::string& meeting_id) {
  velto_base::sync::LockGuard lk(slot_mu_);
  if (slot_ && slot_->meeting_id == meeting_id) clear_slot_locked();
}

// Best effort: a row that is missing or fails the check is left alone, and a failed write is only
// logged. The scope is stored too, so that the later pass covers what was asked for. Callers drop
// slot_mu_ first, which keeps this store work outside the lock.
void NotesJob::mark_owed(std::string_view meeting_id, store::NotesScope scope, const std::function<bool(const store::MeetingState&)>& check) {
  auto row = parts_.store->get_meeting(meeting_id);
  if (!row || !*row || !check((*row)->state)) return;
  auto marked = parts_.store->update_meeting(meeting_id, [&](MeetingRecord& r) {
    r.notes = NotesState::Pending;
    r.notes_scope = scope;
  });
  if (!marked) {
    logging::warn(kJobLog, "the meeting's row could not be marked as owing a notes pass",
                  {{"meeting_id", meeting_id}, {"error", marked.error().text()}});
  }
}

NotesRequestOutcome NotesJob::request_notes_pass(std::string_view meeting_id, store::NotesScope scope,
                                                 const std::function<bool(const store::MeetingState&)>& check) {
  auto running = std::make_shared<Running>();
  running->meeting_id = std::string(meeting_id);
  velto_base::sync::UniqueLock lk(slot_mu_);
  if (closed_) {
    lk.unlock();
    mark_owed(meeting_id, scope, check);
    return {NotesRequestOutcome::Kind::NotReady, {}};
  }
  // If the running pass is for this same meeting, the row is not marked, as Pending would
  // overwrite the state that pass has set.
  if (slot_) {
    NotesRequestOutcome busy{NotesRequestOutcome::Kind::Busy, slot_->meeting_id};
    lk.unlock();
    // The meeting still gets its notes: a later tick resumes the owed row.
    if (busy.busy_meeting_id != meeting_id) mark_owed(meeting_id, scope, check);
    return busy;
  }
  // The slot is taken before the probe, and the lock is held until the row is marked, so
  // wait_notes_slot_free cannot look in between. Every refusal from here on must clear the slot.
  // The probe and the check run under slot_mu_ and must not call back into methods that lock it.
  slot_ = running;
  if (parts_.recording_probe && parts_.recording_probe()) {
    clear_slot_locked();
    lk.unlock();
    mark_owed(meeting_id, scope, check);
    return {NotesRequestOutcome::Kind::Recording, {}};
  }
  auto row = parts_.store->get_meeting(meeting_id);
  if (!row) {
    logging::warn(kJobLog, "the meeting's row could not be read, so its notes pass was not requested",
                  {{"meeting_id", meeting_id}, {"error", row.error().text()}});
    clear_slot_locked();
    return {NotesRequestOutcome::Kind::NotReady, {}};
  }
  if (!*row || !check((*row)->state)) {
    clear_slot_locked();
    return {NotesRequestOutcome::Kind::NotReady, {}};
  }
  // The row says Pending before a thread exists, so a pass that never starts is still found by a
  // later resume.
  auto marked = parts_.store->update_meeting(meeting_id, [&](MeetingRecord& r) {
    r.notes = NotesState::Pending;
    r.notes_scope = scope;
  });
  if (!marked) {
    logging::warn(kJobLog, "the meeting's row could not be written, so its notes pass was not requested",
                  {{"meeting_id", meeting_id}, {"error", marked.error().text()}});
    clear_slot_locked();
    return {NotesRequestOutcome::Kind::NotReady, {}};
  }
  // Unlocked before spawning, because a spawn function that runs the body at once would reach
  // release_slot, which takes the same lock.
  lk.unlock();

  auto context = std::make_shared<Context>(Context{std::move(*marked), running, std::nullopt});
  // The detached thread holds this pointer, which keeps the job alive until run_pass returns.
  auto self = shared_from_this();
  auto body = [self, context] { self->run_pass(*context); };
  std::expected<void, std::string> started;
  if (parts_.spawn) {
    started = parts_.spawn(body);
  } else {
    auto thread = velto_base::thread::spawn("velto-meeting-notes", body);
    if (thread) {
      thread->detach();
    } else {
      started = std::unexpected(thread.error());
    }
  }
  if (!started) {
    logging::error(kJobLog, "the notes job thread could not be spawned; the row keeps saying a pass is owed",
                   {{"meeting_id", meeting_id}, {"error", started.error()}});
    // The outcome is still Requested: the row stays Pending, and the freed slot lets a later tick
    // try again.
    release_slot(running->meeting_id);
  }
  return {NotesRequestOutcome::Kind::Requested, {}};
}

std::optional<std::string> NotesJob::resume_pending_notes_passes() {
  // A cheap early exit that saves listing the meetings; request_notes_pass checks the slot again
  // under the lock.
  if (running_meeting()) return std::nullopt;
  // Newest first: one owed complete meeting a tick. The rows are only looked at, so the
  // listing keeps none of them; the request itself reads the row again.
  std::optional<std::pair<std::string, store::NotesScope>> owed;
  auto listing = parts_.store->visit_meeting_records([&](const MeetingRecord& row) {
    if (!owed && owes_a_pass(row.notes) && is_meeting_complete(row.state)) owed.emplace(row.id, row.notes_scope);
  });
  if (!listing) {
    logging::warn(kJobLog, "the meeting list could not be read, so no pending notes pass was resumed", {{"error", listing.error().text()}});
    return std::nullopt;
  }
  if (!owed) return std::nullopt;
  const auto outcome = request_notes_pass(owed->first, owed->second, is_meeting_complete);
  if (outcome.kind == NotesRequestOutcome::Kind::Requested) return owed->first;
  logging::debug(kJobLog, "a refused request left the owed row where it was", {{"refused", outcome_text(outcome.kind)}, {"meeting_id", owed->first}});
  return std::nullopt;
}

// Refuses new passes only; one that is already running is neither cancelled nor waited for.
void NotesJob::close() {
  velto_base::sync::LockGuard lk(slot_mu_);
  closed_ = true;
}

void NotesJob::wait_notes_slot_free() {
  velto_base::sync::UniqueLock lk(slot_mu_);
  if (!slot_) return;
  const auto running = slot_;
  lk.unlock();
  // Cancel is set before the model server is unloaded, so that when the runner fails because of
  // the unload, run_pass already sees the flag and records Interrupted instead of Failed. Both
  // happen without the lock, which the pass needs to free its slot.
  running->cancel->store(true);
  if (running->backend_marker->load() == 1 && parts_.local_runtime) parts_.local_runtime->unload();
  lk.lock();
  if (slot_emptied_.wait_for(lk.native(), kSlotWait, [&]() VELTO_REQUIRES(slot_mu_) { return !slot_; })) return;
  // The 5s in the text repeats kSlotWait and has to change with it.
  logging::warn(kJobLog, "the notes job did not free its slot within 5s; its thread may still write through the store clone it holds");
}

void NotesJob::run_pass(Context& c) {
  const std::string& id = c.row.id;
  const auto* clock = parts_.clock;
  const auto started_at = clock->monotonic();
  // A failed write is logged and the pass goes on. The scope is written with each state, so an
  // interrupted row is resumed with the scope of this pass.
  auto set_state = [&](NotesState state) {
    auto r = parts_.store->update_meeting(id, [&](MeetingRecord& row) {
      row.notes = state;
      row.notes_scope = c.row.notes_scope;
    });
    if (!r) logging::error(kJobLog, "the meeting's notes state could not be written", {{"meeting_id", id}, {"error", r.error().text()}});
  };
  const auto marker = c.running->backend_marker;
  auto local = parts_.local_runtime;
  std::function<std::optional<trace::PhaseResources>()> finish_meter;
  if (parts_.phase_meter) {
    finish_meter = parts_.phase_meter->start([marker, local]() -> std::optional<std::uint32_t> {
      // Asked through the marker because the backend is not known yet when the meter starts; until
      // it is known to be local there is no process id.
      if (marker->load() != 1 || !local) return std::nullopt;
      return local->server_pid();
    });
  }

  // Starts as Failed, so the error branches below only need to write the row.
  NotesState final_state = NotesState::Failed;
  std::optional<std::string> reason;
  std::optional<trace::NotesRoute> route;
  NotesPassUsage usage;
  NotesWritten written;
  try {
    auto resolved = parts_.runner_source->resolve(c.row);
    // The source may answer with a state instead of a runner; that state is then both stored and
    // reported, and no Started event is sent.
    if (auto* state = std::get_if<NotesState>(&resolved)) {
      set_state(*state);
      final_state = *state;
    } else {
      auto runner = std::get<std::shared_ptr<NotesPassRunner>>(resolved);
      const bool local_backend = runner->backend() == trace::NotesBackend::Local;
      // The plus 1 leaves 0 to mean that no runner was resolved; the report takes it off again.
      marker->store(static_cast<std::uint8_t>(static_cast<std::uint8_t>(runner->backend()) + 1));
      c.local_profile = runner->local_profile();
      set_state(NotesState::Writing);
      if (parts_.phase_reporter) parts_.phase_reporter({NotesJobEvent::Kind::Started, id, NotesState::Writing});
      auto utterances = parts_.store->list_utterances(id);
      if (!utterances) {
        logging::warn(kJobLog, "the stored transcript could not be read, so the notes pass did not run",
                      {{"meeting_id", id}, {"error", utterances.error().text()}});
        set_state(NotesState::Failed);
        reason = "store_error";
      } else {
        auto speakers = parts_.store->list_speaker_rows(id);
        if (!speakers) {
          logging::warn(kJobLog, "the meeting's speaker rows could not be read; the notes pass runs with fallback labels",
                        {{"meeting_id", id}, {"error", speakers.error().text()}});
          speakers = std::vector<store::SpeakerAssignment>{};
        }
        auto answer = runner->run(*utterances, *speakers, c.running->cancel);
        // Read before the answer is looked at, so that a failed pass reports its tokens and
        // repairs too.
        usage = runner->usage();
        if (!answer) {
          route = runner->route();
          reason = notes_failure_text(answer.error(), true);
          // Provider failures are named by their kind only: their sentences may quote a provider.
          const std::string error = notes_failure_text(answer.error(), !local_backend);
          // The flag is looked at only after a failure. An answer that was complete when the
          // cancel came is still written.
          if (c.running->cancel->load()) {
            logging::info(kJobLog, "the notes pass was cancelled by a capture start; the row reads interrupted", {{"meeting_id", id}, {"error", error}});
            set_state(NotesState::Interrupted);
            final_state = NotesState::Interrupted;
          } else {
            logging::warn(kJobLog, "the notes pass stopped at its first failure; the transcript is intact", {{"meeting_id", id}, {"error", error}});
            set_state(NotesState::Failed);
          }
        } else {
          route = answer->route;
          const NotesWriteContext write{id, parts_.store, velto_base::clock::unix_ms(*clock), c.row.context.rev, c.row.notes_scope,
                                        parts_.user_name};
          auto stored = write_notes_result(write, *answer, *utterances, *speakers);
          if (stored) {
            written = *stored;
            final_state = NotesState::Written;
          } else {
            logging::warn(kJobLog, "the notes pass could not write its answer; the transcript is intact",
                          {{"meeting_id", id}, {"error", stored.error().message}});
            set_state(NotesState::Failed);
            reason = notes_failure_text(stored.error(), true);
          }
        }
      }
    }
  } catch (...) {
    // An exception leaving the thread's function would end the whole process, so everything is
    // caught here and turned into a Failed report.
    logging::error(kJobLog, "the notes pass panicked; the meeting says Failed and the transcript is untouched", {{"meeting_id", id}});
    set_state(NotesState::Failed);
    final_state = NotesState::Failed;
    reason = "panicked";
    usage = {};
    route.reset();
  }

  trace::MeetingNotesReport report;
  report.state = final_state;
  report.summary_written = written.summary_written;
  report.action_items = written.action_items;
  report.wall_ms = velto_base::clock::elapsed_ms(started_at, clock->monotonic());
  report.route = route;
  if (finish_meter) report.resources = finish_meter();
  const std::uint8_t m = marker->load();
  // Marker 1 to 3 maps to backend values 0 to 2; with 0 the report names no backend.
  if (m >= 1 && m <= 3) report.backend = static_cast<trace::NotesBackend>(m - 1);
  if (report.backend == trace::NotesBackend::Local && local) report.model = local->take_placement();
  report.tokens_in = usage.tokens_in;
  report.tokens_out = usage.tokens_out;
  report.repairs = usage.repairs;
  report.reason = reason;
  report.context_present = !c.row.context.text.empty();
  report.items_kept = c.row.notes_scope == store::NotesScope::SummaryOnly;
  report.local_profile = c.local_profile;
  if (parts_.trace_sink) parts_.trace_sink->record_notes(report);
  if (auto put = parts_.store->put_notes_report(id, report); !put) {
    logging::warn(kJobLog, "the notes report could not be written onto the meeting's row", {{"meeting_id", id}, {"error", put.error().text()}});
  }
  if (parts_.phase_reporter) parts_.phase_reporter({NotesJobEvent::Kind::Finished, id, final_state});
  // Freed last, after the row, the report and the Finished event, so a caller that waited for the
  // slot finds this pass done with the store.
  release_slot(id);
}

// Stores one answer and returns what was written. A missing summary is passed on as an empty
// optional and reported as not written; a store error becomes a NotesFailure and nothing is
// counted.
std::expected<NotesWritten, NotesFailure> write_notes_result(const NotesWriteContext& context, const NotesAnswer& answer,
                                                            const std::vector<store::Utterance>& utterances,
                                                            const std::vector<store::SpeakerAssignment>& speakers) {
  std::optional<store::NotesRecord> notes;
  if (answer.summary) {
    const auto& s = *answer.summary;
    notes = store::NotesRecord{context.meeting_id, s.title, s.tldr, s.details, s.prompt_version, s.model_id, context.now_unix_ms, context.context_rev};
  }
  auto failed = [](const store::MeetingStoreError& e) {
    return NotesFailure::failed("the notes pass could not write to the meeting store: " + e.text(), "store_error");
  };
  // With this scope the drafts in the answer are ignored and no item list is handed to the store.
  if (context.scope == store::NotesScope::SummaryOnly) {
    auto r = context.store->store_notes_outcome(context.meeting_id, notes);
    if (!r) return std::unexpected(failed(r.error()));
    return NotesWritten{0, notes.has_value()};
  }
  auto items_context = notes_item_context(context.meeting_id, utterances, speakers, context.user_name);
  std::vector<store::ActionItem> items;
  // Drafts must go through in their order, since the context numbers items by place.
  for (const auto& draft : answer.action_drafts) {
    if (auto item = action_item_from_draft(draft, items_context)) items.push_back(std::move(*item));
  }
  auto r = context.store->store_notes_and_items(context.meeting_id, notes, items);
  if (!r) return std::unexpected(failed(r.error()));
  // Held at the 32-bit maximum instead of wrapping to a small count.
  return NotesWritten{static_cast<std::uint32_t>(std::min<std::size_t>(items.size(), std::numeric_limits<std::uint32_t>::max())),
                      notes.has_value()};
}

}  // namespace velto_core::meeting::notes
