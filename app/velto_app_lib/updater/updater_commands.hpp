#pragma once
// The interface commands of the updater and the release notes.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::updater {

void register_updater_commands(commands::Registry& registry);

}  // namespace velto_app_lib::updater
