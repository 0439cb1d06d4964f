#pragma once
// The application's one notes job: the runner each pass gets from the current settings, and
// the pass's reports turned into the tray's status and "meeting-phase" events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/records/meeting_events.hpp"
#include "velto_app_lib/settings/notes_model.hpp"
#include "velto_core/meeting/notes/job.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting {

// Where meeting notes would go now, from the settings, the key store and the machine's memory.
settings::NotesModelStatus notes_model_status_now(shell::App& app);
// Why no model can write notes now, once a meeting waits for notes that were not written (no
// model, too little memory, or a failed pass); none otherwise, also when the store cannot be read.
std::optional<settings::NotesBlocker> waiting_notes_blocker(shell::App& app);

// None when nothing is planned, else the whole percent done, at most 100.
std::optional<std::uint8_t> notes_percent(std::uint32_t done, std::uint32_t total);

// The "meeting-phase" payload of a notes report: phase "notes" while the pass runs, "ended" after.
records::MeetingPhaseEvent notes_phase_event(std::string_view meeting_id, bool ended, std::optional<std::uint8_t> percent);

// A running pass reports its parts done: the tray shows the percent and the pages get "notes".
void report_notes_progress(shell::App& app, std::string_view meeting_id, std::uint32_t done, std::uint32_t total);
// A pass started or ended.
void report_notes_pass(shell::App& app, const velto_core::meeting::notes::NotesJobEvent& event);

// Resolves each pass's runner from the settings in force when the pass starts: the cleanup
// provider or own server when notes use it, else the local notes model.
std::shared_ptr<velto_core::meeting::notes::NotesRunnerSource> app_notes_runner_source(
    shell::App& app, std::shared_ptr<MeetingHost> host, NotesServices services);

// The notes request of a meeting that was just saved: full notes, once its row is complete.
velto_core::meeting::notes::NotesRequestOutcome request_saved_meeting_notes(NotesJob& job, std::string_view meeting_id);

// The outcome as the log shows a refusal.
std::string notes_request_refusal_text(const velto_core::meeting::notes::NotesRequestOutcome& outcome);

}  // namespace velto_app_lib::meeting
