#pragma once
// Global shortcuts and key hooks on X11. Shortcuts are passive key grabs on the root window
// (with every combination of the lock modifiers) served by one connection thread, with
// detectable auto-repeat so a held chord gives one press. Hooks watch XInput2 raw key events
// on a connection of their own and hold numeric-keypad Enter back through a synchronous
// passive grab; keys typed through XTest are told apart by their source device, and our own
// replay by the request sequence that typed it. Wayland gives programs no such access.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_platform::hotkeys {

// Whether the desktop session is Wayland, from XDG_SESSION_TYPE and WAYLAND_DISPLAY.
bool wayland_session();

// The display name empty means the one DISPLAY names.
[[nodiscard]] std::expected<std::shared_ptr<GlobalShortcuts>, OpenError> open_x11_global_shortcuts(const std::string& display = {});
struct X11HookSettings {
  std::string display;  // empty: the one DISPLAY names
  // Count XTest keys as a keyboard's: for a virtual X server, where XTest is the only keyboard
  // there is. Our own replays are still told apart.
  bool xtest_is_keyboard = false;
};
[[nodiscard]] std::expected<std::shared_ptr<KeyHooks>, OpenError> open_x11_key_hooks(X11HookSettings settings = {});

// Presses of a registered chord dropped because the chord was already down (auto-repeat);
// 0 for a backend that is not the X11 one.
std::uint64_t x11_repeats_dropped(const GlobalShortcuts& shortcuts);

}  // namespace velto_platform::hotkeys
