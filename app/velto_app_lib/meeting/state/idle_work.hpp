#pragma once
// Idle-time meeting work as the upkeep's maintenance ticks drive it: finishing
// unfinished meetings and resuming owed notes passes, one per tick.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_app_lib/meeting/state/meeting_state.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting {

// True when no meeting session is live, nothing records (`recording` is whether a dictation or
// a capture does), and the meetings folder exists.
bool meeting_idle_work_allowed(shell::App& app, bool recording);

// Blocking: finishes unfinished meetings when idle-time work is allowed, and hands each one it
// finished to the saved-meeting handling.
void run_meeting_recovery_job(shell::App& app, bool recording);

// The shared notes job, built on first use (notes_job.cpp), or why there is none.
[[nodiscard]] std::expected<std::shared_ptr<NotesJob>, std::string> notes_job_handle(shell::App& app);

// Requests the notes pass of at most one meeting that owes one; that meeting's id, or nothing.
std::optional<std::string> resume_pending_notes_passes(NotesJob& job);

}  // namespace velto_app_lib::meeting
