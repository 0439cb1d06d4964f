#pragma once
// The meeting commands of the work after a meeting: regenerating notes, where notes would be
// written, and linking a calendar invite to the meeting being recorded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/records/app_page.hpp"
#include "velto_base/json/codec.hpp"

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
// Where a project's meetings went.
struct ProjectExport {
  std::string folder;
  std::uint32_t files = 0;
};
// Shows the folder picker and writes one Markdown file per meeting of the project there; none
// when the picker was closed.
[[nodiscard]] std::expected<std::optional<ProjectExport>, std::string> export_project_folder(shell::App& app, std::string_view project,
                                                                                            bool with_transcript);

// Where meeting notes would be written now, and whether they can be.
enum class NotesCapabilityKind : std::uint8_t { Ready, ModelMissing, MemoryTooLow, RemoteUnavailable, RemoteReady };
enum class NotesDestinationKind : std::uint8_t { Cloud, OwnServer };
struct NotesDestination {
  NotesDestinationKind kind = NotesDestinationKind::Cloud;
  std::optional<std::string> provider;  // cloud
};
struct NotesCapability {
  NotesCapabilityKind kind = NotesCapabilityKind::ModelMissing;
  std::optional<std::uint64_t> bytes;            // modelMissing
  std::optional<std::uint64_t> total_gb;         // memoryTooLow
  std::optional<std::string> reason;             // remoteUnavailable
  std::optional<NotesDestination> destination;  // remoteReady
};
// What is missing for notes to be written, and the page that fixes it.
struct NotesBlockerView {
  std::string sentence;
  records::AppPage page = records::AppPage::MeetingsSettings;
};
struct NotesModelView {
  std::string model_id;
  std::string display_name;
  NotesCapability capability;
  std::optional<NotesBlockerView> blocker;
};

// "Could not save the files: " and why.
std::string project_files_save_error(std::string_view error);

void add_after_meeting_commands(commands::Registry& registry);

}  // namespace velto_app_lib::meeting::library

VELTO_JSON_CODEC(velto_app_lib::meeting::library::ProjectExport);
VELTO_JSON_CODEC(velto_app_lib::meeting::library::NotesDestination);
VELTO_JSON_CODEC(velto_app_lib::meeting::library::NotesCapability);
VELTO_JSON_CODEC(velto_app_lib::meeting::library::NotesBlockerView);
VELTO_JSON_CODEC(velto_app_lib::meeting::library::NotesModelView);
