/*
 * Decides when meeting upkeep may run and hands out the notes job kept in the meetings state.
 * Recovery passes through the same gate as other idle work, so it waits while a session is active
 * or something records.
 */
#include "velto_app_lib/meeting/idle_work.hpp"

#include <system_error>

#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting {

// Without a data folder, or without "meetings" inside it, the answer is no. The error code makes a
// failed lookup count as no instead of throwing.
bool meeting_idle_work_allowed(shell::App& app, bool recording) {
  if (app.process().meeting_session_active.load() != 0 || meeting_is_live(app)) return false;
  if (recording) return false;
  const auto& data = app.paths().data_dir;
  std::error_code ec;
  return data && std::filesystem::is_directory(*data / "meetings", ec);
}

void run_meeting_recovery_job(shell::App& app, bool recording) {
  if (!meeting_idle_work_allowed(app, recording)) {
    velto_base::logging::debug("velto_app::meeting", "unfinished meetings wait for the next idle tick");
    return;
  }
  // No meeting store yet: nothing can be left unfinished.
}

// The job is created under the lock on first use, so concurrent callers share one.
std::expected<std::shared_ptr<NotesJob>, std::string> notes_job_handle(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return std::unexpected(std::string(kMeetingsUnavailable));
  velto_base::sync::LockGuard lock(state->lock);
  if (!state->notes_job) state->notes_job = std::make_shared<NotesJob>();
  return state->notes_job;
}

std::optional<std::string> resume_pending_notes_passes(NotesJob&) {
  // No meeting store yet: no meeting can owe a notes pass.
  return std::nullopt;
}

}  // namespace velto_app_lib::meeting
