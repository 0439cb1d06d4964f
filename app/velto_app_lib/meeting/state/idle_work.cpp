/*
 * Finishes meetings that an earlier session left unfinished, when nothing records. A run passes
 * the idle checks, opens the store, fills a recovery context from the settings, the host and the
 * shared state, and hands each recovered meeting to the saved-meeting hook.
 */
#include "velto_app_lib/meeting/state/idle_work.hpp"

#include <system_error>

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/saved.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/trace/machine_info.hpp"

namespace velto_app_lib::meeting {

namespace recover = velto_core::meeting::recover;

bool meeting_idle_work_allowed(shell::App& app, bool recording) {
  if (app.process().meeting_session_active.load() != 0 || meeting_is_live(app)) return false;
  if (recording) return false;
  auto dir = meetings_dir(app);
  if (!dir) return false;
  std::error_code ec;
  // The error code form gives false for a missing or unreadable path instead of throwing.
  return std::filesystem::is_directory(*dir, ec);
}

void run_meeting_recovery_job(shell::App& app, bool recording) {
  if (!meeting_idle_work_allowed(app, recording)) return;
  auto state = app.states().meetings;
  auto settings = app.states().settings;
  const auto host = meeting_host(app);
  if (!state || !settings || !host || !host->recovers()) return;
  auto store = open_meeting_store(*state, app);
  if (!store) {
    velto_base::logging::warn("velto_app::meeting", "unfinished meetings could not be read", {{"err", store.error()}});
    return;
  }
  recover::RecoveryContext ctx;
  ctx.normalize = settings::normalize_options_from_settings(*settings);
  ctx.store = *store;
  // Slots and recovery state come from the meeting state, so they carry over from one run to the
  // next.
  ctx.slots = state->slots;
  ctx.state = state->recovery_state;
  // Each callback holds the host by shared pointer, which keeps it alive for as long as the
  // context can call it.
  ctx.evict_resident = [host] { host->evict_resident(); };
  ctx.standalone_streaming = [host] { return host->standalone_streaming(); };
  ctx.dictation_in_progress = [host] { return host->dictation_in_progress(); };
  ctx.wipe_check = [host]() -> std::optional<recover::AdmissionRefusal> {
    if (host->wiping()) return recover::AdmissionRefusal::Wiping;
    return std::nullopt;
  };
  // The model is fetched now, while the speaker lane is set up only if the recovery asks for it.
  ctx.meeting_model = host->meeting_model();
  ctx.speaker_lane = [host] { return host->speaker_lane(); };
  auto run = recover::recover_meetings_at_idle(ctx);
  if (!run) {
    velto_base::logging::debug("velto_app::meeting", "unfinished meetings wait for the next idle tick",
                               {{"refused", recover::admission_refusal_name(run.error())}});
    return;
  }
  for (auto& finished : *run) {
    // Braced initialisers run left to right, so the outcomes are copied before the trace that
    // holds them is moved.
    on_meeting_saved(app, FinishedMeeting{finished.meeting_id, finished.trace.outcomes, std::move(finished.trace)});
  }
}

}  // namespace velto_app_lib::meeting
