#pragma once
// Changing the dictation keys while the program runs: the new chord replaces the old one, and a
// key that cannot be had leaves the previous one working. And the check of the meeting shortcut
// against those keys.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::dictation {

struct DictationKeys;

// Lets go of the Markdown key and binds it again from the settings (none when switched off),
// compared against `dictate` when given, else against the saved dictate shortcut.
[[nodiscard]] std::expected<void, std::string> rebind_markdown_shortcut(DictationKeys& state, shell::App& app,
                                                                        std::optional<KeyChord> dictate);

// The meeting shortcut checked against the dictation side's shortcuts, compared as chords
// however each was written ("Ctrl+Shift+Space" is "shift+control+Space"): the dictate shortcut
// (its default when it does not parse), the clean-to-Markdown shortcut while it is on, then the
// re-paste shortcut. The first conflict answers "{chord} is the {label} shortcut. Change it in
// Dictation › Settings."; a text that does not parse answers the parser's sentence.
[[nodiscard]] std::expected<KeyChord, std::string> validate_meeting_shortcut(std::string_view shortcut,
                                                                            settings::AppState& state);

// The other keys' changes: each saves the setting and binds the key; a key that cannot be bound
// saves the old setting back and binds the old key again.
[[nodiscard]] std::expected<void, std::string> change_markdown_key(shell::App& app,
                                                                   const std::function<void(velto_core::config::AppConfig&)>& change);
[[nodiscard]] std::expected<void, std::string> change_hold_to_talk_key(shell::App& app,
                                                                       std::optional<velto_core::config::HoldToTalkKey> key);
[[nodiscard]] std::expected<void, std::string> change_repaste_shortcut(shell::App& app, const std::optional<std::string>& shortcut);

// Binds `shortcut` as the dictate key and saves it; when it cannot be bound the previous chord
// is bound again and the reply says whether that worked.
[[nodiscard]] std::expected<void, std::string> set_dictate_shortcut(shell::App& app, std::string_view shortcut);

}  // namespace velto_app_lib::dictation
