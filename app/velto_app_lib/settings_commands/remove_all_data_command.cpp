/*
 * Carries out the remove_all_data command in three stages: refusals, stops, deletion. Nothing is
 * touched while a meeting or dictation is active; after that the dictation, assistant, calendar
 * and meeting sides are stopped before the first file goes, so that none of them keeps using or
 * rewriting what is being deleted. A deletion that falls short does not end the wipe: it is
 * gathered into one outcome, which becomes the JSON reply. The exit is asked for by the command's
 * handler and only after a wipe that ran through, so a refusal leaves the program open.
 */
#include "velto_app_lib/settings_commands/remove_all_data_command.hpp"

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/calendar/calendar_wipe.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::settings_commands {
namespace {

constexpr std::string_view kWipeLog = "velto_app::settings";
// How long the wipe waits for a meeting that was stopped to seal what it recorded.
constexpr std::chrono::seconds kMeetingSealWait{30};

// The flag goes up before anything is stopped, so code that reads it learns of the wipe before the
// first runtime is down. The speech model is evicted last, under the lifecycle lock, and the
// eviction's result does not hold up the wipe.
void stop_dictation_side(shell::App& app) {
  auto& services = *app.states().services;
  services.wipe_in_progress->store(true);
  local_cleanup::stop_local_cleanup_runtime(*services.local_cleanup);
  auto guard = velto_core::asr::asr_lock_recovering(*services.asr_lifecycle);
  (void)velto_core::asr::asr_evict_locked(guard.slot(), 2);
}

// Empties the meeting state under its lock but does the slow work outside it. The locals are
// declared before the locked block so that the references they take over are dropped when the
// function returns, after the wait for a stopped meeting and without the lock held.
void stop_meeting_side(shell::App& app) {
  auto meetings = app.states().meetings;
  if (!meetings) return;
  std::function<void()> level_test_stop;
  std::shared_ptr<velto_core::meeting::store::MeetingStore> meeting_store;
  std::shared_ptr<velto_core::speaker::store::SpeakerStore> speaker_store;
  std::shared_ptr<meeting::NotesJob> notes_job;
  {
    velto_base::sync::LockGuard lock(meetings->lock);
    // Set in the same locked block that takes the stores away, so whoever holds the lock next
    // cannot find the stores gone without also seeing why.
    meetings->removing_data = true;
    level_test_stop = std::move(meetings->level_test_stop);
    // A moved-from std::function is left in an unspecified state; the null makes it surely empty.
    meetings->level_test_stop = nullptr;
    meeting_store = std::move(meetings->meeting_store);
    speaker_store = std::move(meetings->speaker_store);
    notes_job = std::move(meetings->notes_job);
    meetings->pending_description.clear();
    meetings->pending_project.reset();
  }
  // Called with the lock released, so the callback may take that lock itself.
  if (level_test_stop) level_test_stop();
  // Refused at the start while a session ran; one may still have been starting then.
  if (auto stopping = meeting::request_meeting_stop(app, meeting::MeetingControlCode::Stop)) {
    // The result is dropped: after the 30 seconds at most the wipe goes on, sealed or not.
    if (stopping->wait) (void)stopping->wait(kMeetingSealWait);
    velto_base::logging::info(kWipeLog, "stopped the meeting runtime before a wipe", {{"meeting_id", stopping->meeting_id}});
  }
}

}  // namespace

std::expected<settings::WipeOutcome, std::string> remove_all_data(shell::App& app) {
  auto state = commands::need_state(app.states().settings, "state", "remove_all_data");
  if (!state) return std::unexpected(state.error());
  if (app.process().meeting_session_active.load() != 0 || meeting::meeting_is_live(app)) {
    return std::unexpected(std::string(kStopMeetingFirst));
  }
  if (app.states().services->dictation_active()) {
    return std::unexpected(std::string(kFinishDictationFirst));
  }

  meeting::preempt_background_llm_work(app);
  stop_dictation_side(app);
  if (auto assistant = app.states().assistant) assistant::assistant_shutdown_for_wipe(*assistant);
  calendar::calendar_prepare_for_wipe(app);
  stop_meeting_side(app);

  const auto& data_dir = app.paths().data_dir;
  const auto& log_dir = app.paths().log_dir;
  if (!data_dir) return std::unexpected(std::string("failed to resolve the application data folder"));
  if (!log_dir) return std::unexpected(std::string("failed to resolve the application log folder"));
  // This platform keeps the roaming and the local data in one folder.
  const settings::WipePaths paths{state->get().config_path, *log_dir, *data_dir, *data_dir};
  // From here on nothing writes into the folders again, the exit's own saves included.
  app.process().data_removed.store(true);
  // The steps below run whatever this one left behind, each adding its own result to the same
  // outcome.
  settings::WipeOutcome outcome = settings::wipe_app_data_folder(paths);
  outcome.add(settings::wipe_asr_model_caches());
  outcome.add(settings::wipe_model_caches());
  if (auto keys = app_key_store(app)) {
    outcome.add(settings::wipe_stored_secrets(*keys));
  } else {
    velto_base::logging::warn(kWipeLog, "remove-all-data: could not clear a stored secret",
                              {{"slot", "all"}, {"err", "no key store on this computer"}});
    // With no key store the wipe still succeeds, but the reply lists the secrets as left over, as
    // in {"freedBytes":157,"notRemoved":["key store"]}.
    outcome.remaining.emplace_back("key store");
  }
  velto_base::logging::info(kWipeLog, "remove-all-data: every local surface wiped, quitting",
                            {{"freed_bytes", std::to_string(outcome.freed_bytes)}});
  return outcome;
}

std::string write_remove_all_data(const settings::WipeOutcome& outcome) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("freedBytes");
  w.unsigned_number(outcome.freed_bytes);
  w.key("notRemoved");
  w.begin_array();
  for (const auto& r : outcome.remaining) w.string(r);
  w.end_array();
  w.end_object();
  return std::move(w).finish().value_or("null");
}

void add_remove_all_data_command(commands::Registry& registry) {
  registry.add<commands::RawJson>("remove_all_data", [](shell::App& app) -> std::expected<commands::RawJson, std::string> {
    auto outcome = remove_all_data(app);
    if (!outcome) return std::unexpected(outcome.error());
    // A refused or unresolved wipe has returned by now, so the program quits only after a wipe
    // that reached its end.
    shell::exit_after_wipe(app);
    return commands::RawJson{write_remove_all_data(*outcome)};
  });
}

}  // namespace velto_app_lib::settings_commands
