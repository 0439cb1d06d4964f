#pragma once
// Changing the dictate and clean-to-Markdown keys while the program runs: the new chord replaces
// the old one, and a chord that cannot be had leaves the previous one working.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/chord_keys.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::dictation {

struct HotkeyState;

// Lets go of the Markdown key and binds it again from the settings (none when switched off),
// compared against `dictate` when given, else against the saved dictate shortcut.
[[nodiscard]] std::expected<void, std::string> rebind_markdown_shortcut(HotkeyState& state, shell::App& app,
                                                                        std::optional<KeyChord> dictate);

// Binds `shortcut` as the dictate key and saves it; when it cannot be bound the previous chord
// is bound again and the reply says whether that worked.
[[nodiscard]] std::expected<void, std::string> set_dictate_shortcut(shell::App& app, std::string_view shortcut);

}  // namespace velto_app_lib::dictation
