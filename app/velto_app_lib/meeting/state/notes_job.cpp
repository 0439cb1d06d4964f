/*
 * Keeps one notes job for the run and supplies what the job calls back into: a source that picks
 * the runner for a pass, and reporters that turn its progress into tray activity and phase events.
 * Control enters through notes_job_handle, which opens the store, takes the host's services and
 * publishes the job under the meetings state's lock. When the job asks for a runner, resolve takes
 * its route from notes_model_status_now, the same answer waiting_notes_blocker uses. The callbacks
 * hold the application by reference, so a teardown hook closes the job and waits for its pass
 * before the application's parts go.
 */
#include "velto_app_lib/meeting/state/notes_job.hpp"

#include <fmt/format.h>

#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/notes_model.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/http/client.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/error.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/llm/provider.hpp"
#include "velto_core/meeting/notes/model_runner.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::meeting {

namespace {

namespace notes = velto_core::meeting::notes;
namespace mstore = velto_core::meeting::store;
namespace cfg = velto_core::config;
namespace ks = velto_core::keystore;
namespace llm = velto_core::llm;
using velto_core::trace::NotesBackend;
using velto_core::trace::NotesState;

// Used when the settings give no context size for the own server or the hosted model. The
// on-device model takes its size from the launch plan instead.
constexpr std::uint32_t kDefaultContextTokens = 16384;
// The caller mode of the notes' launch plans: the 16k context tier.
constexpr std::uint8_t kNotesCallerMode = 2;
// The longest a single notes request may take; each call sets its own, shorter deadline.
constexpr std::uint64_t kNotesCallLimitMs = 900'000;

// The session's key store as the notes route reads it: none reads empty, and a read that fails
// counts as a stored key (the call itself then says what is wrong).
class RouteKeys final : public ks::KeyStore {
 public:
  // A null store is legal: notes_model_status_now passes one when there is no host.
  explicit RouteKeys(std::shared_ptr<const ks::KeyStore> keys) : keys_(std::move(keys)) {}
  // Writes and clears report success without reaching the wrapped store, so the keys cannot change
  // through this adapter.
  std::expected<void, ks::KeyStoreError> keystore_set_secret(ks::KeyStoreSlot, std::string_view) const override { return {}; }
  std::expected<std::optional<std::string>, ks::KeyStoreError> keystore_get_secret(ks::KeyStoreSlot slot) const override {
    if (!keys_) return std::optional<std::string>{};
    auto read = keys_->keystore_get_secret(slot);
    // This text never travels as a key: the adapter only goes to notes_model_status, and resolve
    // reads the real key from the host's store itself.
    if (!read) return std::optional<std::string>{"unreadable"};
    return read;
  }
  std::expected<void, ks::KeyStoreError> keystore_clear_secret(ks::KeyStoreSlot) const override { return {}; }

 private:
  std::shared_ptr<const ks::KeyStore> keys_;
};

// Copies the trimmed name out while the lock is held, since the settings may change once it is
// released. Without settings, without a name, or with only blanks, the notes call the user "Me".
std::string notes_user_name(shell::App& app) {
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    if (settings->config.user_name) {
      auto name = velto_base::text::trim(*settings->config.user_name);
      if (!name.empty()) return std::string(name);
    }
  }
  return "Me";
}

// The invite as the prompt's calendar block shows it.
std::string invite_text(const std::optional<mstore::MeetingInvite>& invite) {
  if (!invite) return {};
  std::string out = "Title: " + invite->title.value_or("Meeting");
  if (invite->organizer && (invite->organizer->name || invite->organizer->email)) {
    // A name wins over an email. The condition above guarantees that one of them is set, so the
    // last empty fallback only satisfies the types.
    out += "\nOrganizer: " + invite->organizer->name.value_or(invite->organizer->email.value_or(""));
  }
  std::string names;
  for (const auto& person : invite->attendees) {
    const auto name = person.name ? person.name : person.email;
    // An attendee with neither name nor email is skipped, and the comma depends on names already
    // holding something: Ann, an unnamed person and Bo give "Ann, Bo".
    if (!name) continue;
    if (!names.empty()) names += ", ";
    names += *name;
  }
  if (!names.empty()) out += "\nAttendees: " + names;
  if (!invite->description_context.empty()) out += "\n" + invite->description_context;
  return out;
}

// Dresses a refusal as a runner, so the job receives its message and code in the same form as a
// real pass. The memory and missing-model cases carry no message and are returned as bare states
// instead.
std::shared_ptr<notes::NotesPassRunner> refusing(std::string message, std::string kind, NotesBackend backend) {
  return std::make_shared<notes::RefusingNotesRunner>(notes::NotesFailure::failed(std::move(message), std::move(kind)), backend);
}

class AppNotesRunnerSource final : public notes::NotesRunnerSource {
 public:
  AppNotesRunnerSource(shell::App& app, std::shared_ptr<MeetingHost> host, NotesServices services)
      : app_(app), host_(std::move(host)), services_(std::move(services)) {}

  // Reads the status afresh on each call, so a changed setting counts from the next pass on. The
  // result is a bare state, a refusing runner or a real one; only the Remote case goes on past the
  // switch to build a provider route.
  notes::ResolvedNotesRunner resolve(const mstore::MeetingRecord& row) override {
    auto settings = app_.states().settings;
    if (!settings || !services_.gateway) {
      return refusing("Transcription is not available this session.", "disabled_for_session", NotesBackend::Local);
    }
    const auto stored_keys = host_->key_store();
    const auto status = notes_model_status_now(app_);
    switch (status.kind) {
      case settings::NotesModelKind::TooLittleMemory:
        return NotesState::MemoryTooLow;
      case settings::NotesModelKind::NoLocalServer:
      case settings::NotesModelKind::LocalMissing:
        return NotesState::ModelMissing;
      case settings::NotesModelKind::LocalReady:
        // Relies on a LocalReady status carrying its model entry.
        return local_runner(row, *status.model);
      case settings::NotesModelKind::Refused: {
        // The detail text picks the refusal. Anything but this exact value is reported as a
        // missing hosted key on the cloud backend.
        const bool own = status.detail == "own_server_context_unknown";
        const auto refusal = own ? settings::NotesRouteRefusal::OwnServerContextUnknown : settings::NotesRouteRefusal::HostedKeyMissing;
        return refusing(std::string(settings::notes_refusal_message(refusal)), std::string(settings::notes_route_refusal_code(refusal)),
                        own ? NotesBackend::OwnServer : NotesBackend::Cloud);
      }
      case settings::NotesModelKind::Remote:
        break;
    }
    cfg::AppConfig config;
    {
      // The copy keeps the lock short: the key store read and the route building below run without
      // it, on fields that all come from one moment.
      velto_base::sync::LockGuard lock(settings->settings_lock);
      config = settings->config;
    }
    notes::ModelNotesRunnerSettings s;
    notes::ProviderRoute route;
    if (status.detail == "own_server" && config.own_server) {
      const auto& server = *config.own_server;
      // Three cases stay apart: no key store, or no key or an empty one, gives None; a failed read
      // gives Unreadable; a non-empty key gives Secret. Folding the failed read into None would
      // make a key store problem look like a server without a key.
      llm::OwnServerKey key = llm::own_server_key::None{};
      if (!stored_keys) {
        key = llm::own_server_key::None{};
      } else if (auto read = stored_keys->keystore_get_secret(ks::KeyStoreSlot::OwnServer); !read) {
        key = llm::own_server_key::Unreadable{};
      } else if (*read && !(*read)->empty()) {
        key = llm::own_server_key::Secret{**read};
      }
      // An unset plain_http_key_accepted counts as not accepted.
      route.config = llm::own_server_provider(server.base_url, server.model, key, kNotesCallLimitMs, std::nullopt,
                                              server.plain_http_key_accepted.value_or(false));
      route.backend = NotesBackend::OwnServer;
      s.model_id = server.model;
      s.context_tokens = server.context_tokens.value_or(kDefaultContextTokens);
    } else {
      route.config = llm::hosted_provider_config(config.cleanup_primary_provider, config.cleanup_primary_model, kNotesCallLimitMs);
      // Only the hosted route gets prices; the own server's route leaves them at their default.
      route.prices = llm::model_price_per_mtok(config.cleanup_primary_provider, config.cleanup_primary_model);
      route.backend = NotesBackend::Cloud;
      s.model_id = config.cleanup_primary_model;
      s.context_tokens = config.cleanup_primary_context_tokens.value_or(kDefaultContextTokens);
    }
    s.endpoint = std::move(route);
    return runner_for(row, std::move(s));
  }

 private:
  // The on-device notes model on the local model server that dictation cleanup uses.
  notes::ResolvedNotesRunner local_runner(const mstore::MeetingRecord& row, const velto_core::llm::LocalModelEntry& model) {
    // Both are needed: local_cleanup holds the launch settings the plan is made from, and
    // local_server goes into the route.
    if (!services_.local_server || !services_.local_cleanup) {
      return refusing("Transcription is not available this session.", "disabled_for_session", NotesBackend::Local);
    }
    auto config = local_cleanup::local_llm_launch_config(services_.local_cleanup->launch, model, kNotesCallerMode);
    if (!config) {
      auto failure = settings::local_runtime_failure_text(config.error());
      return refusing(std::move(failure.message), std::move(failure.code), NotesBackend::Local);
    }
    auto plan = std::move(config->plan);
    notes::ModelNotesRunnerSettings s;
    s.model_id = model.model_id;
    // Must stay above the route below, which moves the plan away. An override of 8192 wins
    // whatever the tier; without one, the tier decides the size.
    s.context_tokens = plan.ctx_override.value_or(velto_core::llm::local_runtime::context_tokens(plan.ctx_tier));
    s.endpoint = notes::LocalServerRoute{std::move(plan), services_.local_server, std::make_shared<velto_base::http::Session>()};
    // The profile is optional: with no cell, or an empty one, the runner goes ahead without a
    // level.
    if (const auto* cell = app_.states().local_profile.get()) {
      if (auto profile = cell->get()) s.local_profile = profile->level;
    }
    return runner_for(row, std::move(s));
  }

  // What every request of the row's pass carries, whatever its route.
  std::shared_ptr<notes::NotesPassRunner> runner_for(const mstore::MeetingRecord& row, notes::ModelNotesRunnerSettings s) {
    s.gateway = services_.gateway;
    s.meeting_context = row.context.text;
    s.calendar_invite = invite_text(row.invite);
    s.user_name = notes_user_name(app_);
    s.notes_scope_summary_only = row.notes_scope == mstore::NotesScope::SummaryOnly;
    s.clock = &app_.clock();
    // The id is copied because the row is only borrowed for the resolve call. The application is
    // held by reference, as is its clock above, so both must outlive the pass; the teardown hook
    // in notes_job_handle sees to that.
    s.progress = [&app = app_, id = row.id](std::uint32_t started, std::uint32_t planned) {
      report_notes_progress(app, id, started, planned);
    };
    return std::make_shared<notes::ModelNotesRunner>(std::move(s));
  }


  shell::App& app_;
  const std::shared_ptr<MeetingHost> host_;
  NotesServices services_;
};

// The emit result is dropped on purpose of the signature: a failed event does not reach the pass
// that reported it.
void emit_notes_phase(shell::App& app, std::string_view meeting_id, bool ended, std::optional<std::uint8_t> percent) {
  (void)shell::emit(app, shell::events::kMeetingPhase, notes_phase_event(meeting_id, ended, percent));
}

void post_notes_activity(shell::App& app, MeetingActivity activity, std::optional<std::uint8_t> percent) {
  if (auto observer = meeting_observer(app)) observer->meeting_activity(activity, percent, 0);
}

}  // namespace

// Without a host, both the memory and the keys stay unset, and the settings code decides from
// that.
settings::NotesModelStatus notes_model_status_now(shell::App& app) {
  const auto host = meeting_host(app);
  std::optional<std::uint64_t> memory;
  std::shared_ptr<const ks::KeyStore> keys;
  if (host) {
    // Widened before the shift, as a 32-bit value would overflow from 4 on: 16 becomes
    // 17,179,869,184 bytes.
    if (auto gb = host->ram_gb()) memory = std::uint64_t{*gb} << 30;
    keys = host->key_store();
  }
  return settings::notes_model_status(app, RouteKeys(std::move(keys)), memory);
}

// Asks for the blocker first, so the store is opened and its rows are walked only when something
// does block notes.
std::optional<settings::NotesBlocker> waiting_notes_blocker(shell::App& app) {
  auto blocker = settings::notes_blocker(notes_model_status_now(app));
  if (!blocker) return std::nullopt;
  auto state = app.states().meetings;
  if (!state) return std::nullopt;
  auto store = open_meeting_store(*state, app);
  if (!store) return std::nullopt;
  bool waiting = false;
  auto visited = (*store)->visit_meeting_records([&](const mstore::MeetingRecord& row) {
    // Once true, waiting stays true, so a later row with written notes cannot undo an earlier
    // match.
    waiting = waiting || row.notes == NotesState::ModelMissing || row.notes == NotesState::MemoryTooLow || row.notes == NotesState::Failed;
  });
  // A walk that failed gives none even if a matching row had already been seen.
  if (!visited || !waiting) return std::nullopt;
  return blocker;
}

std::optional<std::uint8_t> notes_percent(std::uint32_t done, std::uint32_t total) {
  if (total == 0) return std::nullopt;
  // The 64-bit product matters because done * 100 passes 32 bits from 42,949,673 on. Division
  // rounds down, so 1 of 3 gives 33. The cap comes before the narrowing: 5 of 4 gives 125 and is
  // cut to 100, while 12 of 4 gives 300, which would wrap to 44 in 8 bits.
  const std::uint64_t percent = std::uint64_t{done} * 100 / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

records::MeetingPhaseEvent notes_phase_event(std::string_view meeting_id, bool ended, std::optional<std::uint8_t> percent) {
  records::MeetingPhaseEvent e;
  e.meeting_id = std::string(meeting_id);
  e.phase = ended ? records::MeetingViewPhase::Ended : records::MeetingViewPhase::Notes;
  e.notes_percent = percent;
  return e;
}

void report_notes_progress(shell::App& app, std::string_view meeting_id, std::uint32_t done, std::uint32_t total) {
  // Computed once, so the tray and the pages show the same number.
  const auto percent = notes_percent(done, total);
  post_notes_activity(app, MeetingActivity::WritingNotes, percent);
  emit_notes_phase(app, meeting_id, false, percent);
}

// Any kind other than Finished counts as a running pass. Neither report has a percent, so the tray
// shows none until the first progress call.
void report_notes_pass(shell::App& app, const notes::NotesJobEvent& event) {
  const bool ended = event.kind == notes::NotesJobEvent::Kind::Finished;
  post_notes_activity(app, ended ? MeetingActivity::Idle : MeetingActivity::WritingNotes, std::nullopt);
  emit_notes_phase(app, event.meeting_id, ended, std::nullopt);
  // A pass that could not write the notes may be why Home should say so.
  if (auto observer = meeting_observer(app); ended && observer) observer->notes_ended();
}

std::shared_ptr<notes::NotesRunnerSource> app_notes_runner_source(shell::App& app, std::shared_ptr<MeetingHost> host, NotesServices services) {
  return std::make_shared<AppNotesRunnerSource>(app, std::move(host), std::move(services));
}

notes::NotesRequestOutcome request_saved_meeting_notes(NotesJob& job, std::string_view meeting_id) {
  // A handle without an inner job answers NotReady, with no busy meeting id.
  if (!job.job) return {notes::NotesRequestOutcome::Kind::NotReady, {}};
  return job.job->request_notes_pass(meeting_id, mstore::NotesScope::Full, notes::is_meeting_complete);
}

std::string notes_request_refusal_text(const notes::NotesRequestOutcome& outcome) {
  switch (outcome.kind) {
    case notes::NotesRequestOutcome::Kind::Requested: return "requested";
    case notes::NotesRequestOutcome::Kind::Busy: return "busy (" + outcome.busy_meeting_id + ")";
    case notes::NotesRequestOutcome::Kind::Recording: return "recording";
    case notes::NotesRequestOutcome::Kind::NotReady: return "not_ready";
  }
  // Reached only by a value outside the four kinds above.
  return "not_ready";
}

// Looks under the lock, builds without it, then looks again under it to publish. Two callers may
// both find nothing and each build a job; the later one finds the slot taken, drops its own and
// returns the kept one. Failures are not remembered, so a later call tries again.
std::expected<std::shared_ptr<NotesJob>, std::string> notes_job_handle(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return std::unexpected(std::string(kMeetingsUnavailable));
  {
    velto_base::sync::LockGuard lock(state->lock);
    if (state->notes_job) return state->notes_job;
  }
  auto store = open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  const auto host = meeting_host(app);
  std::optional<NotesServices> parts;
  if (host) parts = host->notes();
  if (!parts) return std::unexpected(std::string("Transcription is not available this session."));

  // Built outside the lock: only the publication below is shared.
  notes::NotesJobParts job_parts;
  job_parts.store = *store;
  job_parts.local_runtime = parts->local_runtime;
  job_parts.trace_sink = parts->trace_sink;
  job_parts.runner_source = app_notes_runner_source(app, host, *parts);
  job_parts.phase_reporter = [&app](const notes::NotesJobEvent& event) { report_notes_pass(app, event); };
  // Holds the host by shared ownership, so the probe stays valid for as long as the job keeps it.
  // The host cannot be null here, since parts came from it.
  job_parts.recording_probe = [host] { return host->recording_active(); };
  job_parts.clock = &app.clock();
  job_parts.user_name = notes_user_name(app);
  auto made = std::make_shared<NotesJob>();
  made->job = notes::NotesJob::create(std::move(job_parts));
  // Captures the inner job rather than made, which would otherwise own itself through its own
  // member and never be freed.
  made->wait_slot_free = [core = made->job] { core->wait_notes_slot_free(); };

  std::shared_ptr<NotesJob> kept;
  bool published = false;
  {
    velto_base::sync::LockGuard lock(state->lock);
    if (!state->notes_job) {
      state->notes_job = std::move(made);
      // Set for the one caller that filled the slot, so a published job gets a single teardown
      // hook.
      published = true;
    }
    kept = state->notes_job;
  }
  // A pass posts its progress to the application: none starts once the application goes (a
  // meeting its end stops would ask for one), and a running one is ended, within the job's own
  // bound, before the application's parts go.
  if (published) {
    // The weak pointer keeps the hook from prolonging the job's life; a job already gone needs no
    // ending.
    app.end_before_teardown([weak = std::weak_ptr<NotesJob>(kept)] {
      auto job = weak.lock();
      if (!job) return;
      // Closing comes before waiting: in the other order, a new pass could start after the wait
      // had returned.
      if (job->job) job->job->close();
      if (job->wait_slot_free) job->wait_slot_free();
    });
  }
  return kept;
}

// Gives the id of the meeting whose pass was resumed, or none.
std::optional<std::string> resume_pending_notes_passes(NotesJob& job) {
  if (!job.job) return std::nullopt;
  return job.job->resume_pending_notes_passes();
}

}  // namespace velto_app_lib::meeting
