#pragma once
// The places a meeting starts from besides the window: the calendar's prompt and schedule, and
// the meeting shortcut.
#include <expected>
#include <string>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::live {

// Gives the calendar side its two meeting starts; call before its background work begins.
void wire_calendar_starts(shell::App& app);
// The meeting shortcut's press, from the shortcut or a desktop's command: starts a meeting or
// stops the one that records, on the blocking pool, so that the caller never waits for it.
void press_meeting_shortcut(shell::App& app);
// Binds the meeting shortcut on the desktop's global shortcuts (the one bound before is let go);
// the same chord as the bound one is left as it is.
[[nodiscard]] std::expected<void, std::string> install_meeting_shortcut(shell::App& app, const std::string& shortcut);

}  // namespace velto_app_lib::meeting::live
