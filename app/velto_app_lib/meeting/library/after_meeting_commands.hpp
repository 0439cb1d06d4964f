#pragma once
// The meeting commands of the work after a meeting: regenerating notes, where notes would be
// written, and linking a calendar invite to the meeting being recorded.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/commands/registry.hpp"

#include "velto_core/meeting/notes/job.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::library {

// The sentence of a notes pass the job would not start; logs the refusal.
std::string notes_regenerate_refusal_message(std::string_view meeting_id, const velto_core::meeting::notes::NotesRequestOutcome& refusal);

// Shows the save dialog and writes the meeting's Markdown where the user chose; the path, or
// none when the dialog was closed.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> export_meeting_markdown(shell::App& app, std::string_view meeting_id,
                                                                                              bool with_transcript);
// Shows the folder picker and writes one Markdown file per meeting of the project there:
// {"folder":…,"files":n}, or null when the picker was closed.
[[nodiscard]] std::expected<commands::RawJson, std::string> export_project_folder(shell::App& app, std::string_view project,
                                                                                 bool with_transcript);

// "Could not save the files: " and why.
std::string project_files_save_error(std::string_view error);

void add_after_meeting_commands(commands::Registry& registry);

}  // namespace velto_app_lib::meeting::library
