#pragma once
// Where crash reports enter start-up: the panic capture as soon as the log folder exists, and
// the crash reporter once the program's services hold the trace sink.
#include <filesystem>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::startup {

// Panics, exceptions escaping named threads and std::terminate write crash report files into
// the folder from here on, for the whole run.
void install_crash_capture(const std::filesystem::path& crashes_dir);

// The crash reporter over the folder "crashes" of the log folder, sending to whatever sink the
// program's services hold at each moment (a change of the telemetry setting replaces it).
void start_crash_reports(shell::App& app);

}  // namespace velto_app_lib::startup
