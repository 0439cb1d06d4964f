#pragma once
// The windows around a meeting: quitting goes at once while nothing records and asks first while
// a meeting does; starting a meeting opens the Recorder.
#include <cstdint>
#include <optional>

#include "velto_app_lib/meeting/live/control.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::window_lifecycle {

void quit_velto(shell::App& app);
// Stops a live meeting and waits a moment for it to be sealed; nothing without one.
void stop_meeting_for_quit(shell::App& app);
// Starts a meeting; on a refusal, "meeting-start-refused" and the main window on the Recorder.
void open_recorder_and_start_meeting(shell::App& app, meeting::live::MeetingStartOrigin origin,
                                     std::optional<meeting::live::MeetingInvite> invite);

}  // namespace velto_app_lib::window_lifecycle
