#pragma once
// Global shortcuts through KDE's global shortcut service (kglobalaccel, org.kde.kglobalaccel on
// the session bus), registered as KDE's own programs register theirs: each shortcut an action
// of the component "ai.velto.app", with the user's chord as its default key. The service
// reports each press and release; the user may give an action another key in System Settings ›
// Shortcuts, and the handler follows that key. Under Wayland only the compositor sees the keys,
// so the service counts only when the compositor itself serves it (KWin does).
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_platform/hotkeys/global_shortcuts.hpp"

namespace velto_platform::hotkeys {

// Whether kglobalaccel runs inside the compositor: its bus name and KWin's have one owner. Asked
// of the session bus, without starting any service.
bool kglobalaccel_in_compositor();

struct KGlobalAccelOptions {
  std::string component = "ai.velto.app";
  std::string friendly_name = "Velto";
};

[[nodiscard]] std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_kglobalaccel_shortcuts(
    KGlobalAccelOptions options = {});

// The chord as Qt writes a key for kglobalaccel (modifier bits or'd with the key); none for a key
// Qt has no code for here.
std::optional<int> qt_key_of(const Chord& chord);
// Back again; none for a key or a modifier a chord cannot hold (Keypad, a key outside our codes).
std::optional<Chord> chord_of_qt_key(int key);

}  // namespace velto_platform::hotkeys
