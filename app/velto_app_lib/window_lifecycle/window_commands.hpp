#pragma once
// The interface's commands of the windows: the overlay, the materials applied at start-up, the
// taskbar presence and quitting.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::window_lifecycle {

void add_window_commands(commands::Registry& registry);

}  // namespace velto_app_lib::window_lifecycle
