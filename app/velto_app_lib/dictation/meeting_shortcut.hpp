#pragma once
// The meeting shortcut: bound on the desktop's global shortcuts beside the dictation's keys; a
// press starts a meeting, or stops the live one.
#include <expected>
#include <string>

#include "velto_app_lib/dictation/chords.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::dictation {

// Binds the meeting shortcut (the one bound before is let go); the same chord as the bound one
// is left as it is.
[[nodiscard]] std::expected<void, std::string> install_meeting_shortcut(shell::App& app, const std::string& shortcut);
// The meeting shortcut's press, from the shortcut or a desktop's command: starts a meeting or
// stops the one that records, on the blocking pool, so that the caller never waits for it.
void press_meeting_shortcut(shell::App& app);
// A press starts a meeting, or stops the live one; a release does nothing.
[[nodiscard]] std::expected<void, std::string> on_meeting_shortcut(shell::App& app, ShortcutState edge);

}  // namespace velto_app_lib::dictation
