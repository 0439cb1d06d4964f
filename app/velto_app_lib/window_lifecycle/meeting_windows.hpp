#pragma once
// The windows around a meeting: quitting goes at once while nothing records and asks first while
// a meeting does; starting a meeting opens the Recorder.
#include <chrono>
#include <cstdint>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::window_lifecycle {

void quit_velto(shell::App& app);
// Stops a live meeting and waits a moment for it to be sealed; nothing without one.
void stop_meeting_for_quit(shell::App& app);
// Waits, at most `limit`, until no stopped meeting is still being handed on (its events
// forwarded, the saved meeting passed to the notes): what that uses goes with the program's end.
// Whether none is.
bool wait_meetings_handed_on(shell::App& app, std::chrono::milliseconds limit);

}  // namespace velto_app_lib::window_lifecycle
