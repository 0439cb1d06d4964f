#pragma once
// The meeting commands of the work after a meeting: regenerating notes, where notes would be
// written, and linking a calendar invite to the meeting being recorded.
#include <string>
#include <string_view>

#include "velto_core/meeting/notes/job.hpp"

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::meeting_library {

// The sentence of a notes pass the job would not start; logs the refusal.
std::string notes_regenerate_refusal_message(std::string_view meeting_id, const velto_core::meeting::notes::NotesRequestOutcome& refusal);

// "Could not save the files: " and why.
std::string project_files_save_error(std::string_view error);

void add_after_meeting_commands(commands::Registry& registry);

}  // namespace velto_app_lib::meeting_library
