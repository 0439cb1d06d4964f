#pragma once
// Quitting and the shell's events: the quit with a confirmation while a meeting records, the
// run loop's exit, window events and a second launch.
#include <string>
#include <string_view>
#include <vector>

#include "velto_platform/desktop/gtk_shell.hpp"

namespace velto_app_lib::shell {

class App;

void quit_velto(App& app);
void stop_meeting_for_quit(App& app);
// The run loop ended: save, stop, drain.
void on_run_exit(App& app);
void on_window_event(App& app, std::string_view label, velto_platform::desktop::WindowEventKind kind);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velto_app_lib::shell
