#pragma once
// Opening the desktop's own page for a permission or setting. Linux has no one settings
// application: a pane maps to the desktop entries of the programs that show it (the sound page
// of GNOME Settings, KDE's audio module or the PulseAudio mixer for the microphone; a disk
// usage analyser for storage), launched through GIO by their entry, never through a shell.
// Panes no desktop offers answer that there is no such page.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::permissions {

inline constexpr std::string_view kNoSettingsPage = "This computer has no settings page for that.";

// The desktop entry ids that show the pane, most specific first; empty for none.
std::span<const std::string_view> pane_desktop_entries(records::SystemPane pane);

// Launches an installed desktop entry: none when the entry is not installed, else the launch's
// outcome with the launcher's error text.
using DesktopLauncher = std::function<std::optional<std::expected<void, std::string>>(std::string_view desktop_id)>;
// The launcher over GIO's desktop entries.
DesktopLauncher gio_desktop_launcher();

// The first installed entry of the pane, launched; "Could not open Settings: {error}" when its
// launch fails.
[[nodiscard]] std::expected<void, std::string> open_settings_pane(records::SystemPane pane, const DesktopLauncher& launch);

void register_permission_commands(commands::Registry& registry);

}  // namespace velto_app_lib::permissions
