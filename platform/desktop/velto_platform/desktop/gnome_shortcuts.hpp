#pragma once
// GNOME's custom shortcuts (the settings of org.gnome.settings-daemon.plugins.media-keys, which
// GNOME's settings daemon binds and GNOME Settings › Keyboard › Custom Shortcuts lists), read and
// written through GSettings as GNOME Settings does.
#include <memory>
#include <string>

#include "velto_platform/desktop/custom_shortcuts.hpp"
#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_platform::desktop {

// Whether their settings are installed here (the schemas of GNOME's settings daemon).
bool gnome_custom_shortcuts_available();
std::shared_ptr<CustomShortcuts> gnome_custom_shortcuts();

// A chord as GNOME writes a key: "<Shift><Control>space".
std::string gnome_accelerator(const hotkeys::Chord& chord);

}  // namespace velto_platform::desktop
