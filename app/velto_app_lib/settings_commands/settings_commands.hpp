#pragma once
// The settings commands of the interface: every change goes through the one write path and
// answers with the settings view.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_settings_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
