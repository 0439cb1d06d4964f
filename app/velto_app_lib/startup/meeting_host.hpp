#pragma once
// The program's side of the meeting's host and phase observer (meeting/state/host.hpp): the
// services, the machine's facts and the recogniser a meeting uses, and the tray, the overlay,
// the calendar's prompt, the notices and the attention items that follow it.
#include <memory>

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::meeting {
class MeetingHost;
class MeetingPhaseObserver;
}

namespace velto_app_lib::startup {

std::shared_ptr<meeting::MeetingHost> program_meeting_host(shell::App& app);
std::shared_ptr<meeting::MeetingPhaseObserver> program_meeting_phases(shell::App& app);
// Hands both to the meeting state; nothing without one.
void connect_meeting_host(shell::App& app);
// Gives the calendar side its two meeting starts; call before its background work begins.
void connect_calendar_meeting_starts(shell::App& app);

}  // namespace velto_app_lib::startup
