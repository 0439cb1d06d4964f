#pragma once
// The commands that change a key binding and its setting together: a failed save or a failed
// binding leaves both as they were.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_shortcut_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
