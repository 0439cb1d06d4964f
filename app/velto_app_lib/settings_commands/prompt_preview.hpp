#pragma once
// What the settings pages show of the prompts: the cleanup prompt for the current settings,
// filled with the newest dictation (or a sample), and the meeting-notes prompt for a sample
// meeting. Nothing is sent, written or announced.
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_core::history {
class TraceStore;
}
namespace velto_app_lib::settings {
struct AppState;
class LocalProfileCell;
}  // namespace velto_app_lib::settings
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kSampleDictation = "so anyway I think we should um push the release to friday";

struct PromptPreview {
  std::string prompt_version;
  std::string system;
  std::string user;
  bool transcript_is_sample = true;
  bool editable = false;  // the prompt is the program's; only the custom instructions change it
};

struct MeetingPromptPreview {
  std::string prompt_version;
  std::string system;
  std::string user;
};

// The newest entry's recognised text; none while a wipe runs, for an empty history, an entry
// without text, or a history that cannot be read (logged).
std::optional<std::string> latest_dictation_for_preview(velto_core::history::TraceStore* history, bool wiping);

PromptPreview prompt_preview(settings::AppState& state, const settings::LocalProfileCell* profile,
                             velto_core::history::TraceStore* history, bool wiping);
// The notes prompt of the fixed three-line meeting.
MeetingPromptPreview meeting_prompt_preview();

void add_prompt_preview_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::PromptPreview);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::MeetingPromptPreview);
