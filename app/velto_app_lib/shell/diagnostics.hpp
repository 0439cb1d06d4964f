#pragma once
// Where telemetry and crash reports enter start-up: the panic capture as soon as the log
// folder exists, the trace sink chosen from the user's telemetry setting, and the crash
// reporter once the dictation side holds that sink.
#include <filesystem>
#include <string>

#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::shell {

class App;

// The build's version and short revision joined by "+", as crash reports and telemetry name it.
std::string release_text();

// Panics, exceptions escaping named threads and std::terminate write crash report files into
// the folder from here on, for the whole run.
void install_crash_capture(const std::filesystem::path& crashes_dir);

// The local log sink, and the OTLP export beside it only while the user has telemetry on.
velto_core::telemetry::SharedTraceSink choose_trace_sink(const App& app, settings::AppState& state);

// The crash reporter over the folder "crashes" of the log folder, sending to whatever sink the
// dictation side holds at each moment. Nothing when the dictation side did not start.
void start_crash_reports(App& app);

}  // namespace velto_app_lib::shell
