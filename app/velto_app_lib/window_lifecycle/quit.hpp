#pragma once
// Quitting: at once while nothing records, with a question while a meeting does.
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::window_lifecycle {

void quit_velto(shell::App& app);
// Stops a live meeting and waits a moment for it to be sealed; nothing without one.
void stop_meeting_for_quit(shell::App& app);

}  // namespace velto_app_lib::window_lifecycle
