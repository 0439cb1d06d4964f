#pragma once
// The dictation's answer to its no-sound countdown; the meeting's recording controls live with
// the meeting side.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_recording_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
