#pragma once
// The shell's events as start-up wires them: the run loop's exit, window events and a second
// launch.
#include <string>
#include <string_view>
#include <vector>

#include "velto_platform/desktop/gtk_shell.hpp"
#include "velto_platform/desktop/single_instance.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::startup {

// The run loop ended: save, stop, drain.
void on_run_exit(shell::App& app);
void on_window_event(shell::App& app, std::string_view label, velto_platform::desktop::WindowEventKind kind);
// From now on each later launch reaches `app` on its main loop, in the order they came (those
// held while the program was starting first).
void serve_later_launches(shell::App& app, velto_platform::desktop::InstanceListener& listener);
// A later launch: the command it carries (launch_action.hpp), else the main window forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velto_app_lib::startup
