#pragma once
// The clipboard and simulated keys on a Wayland compositor that lets programs have them: data
// control (wlroots compositors, KWin) for the clipboard and the virtual keyboard (wlroots) for
// the keys. Each keeps a connection of its own to the compositor WAYLAND_DISPLAY names. The
// clipboard also follows which program is active, where the compositor tells (the foreign
// toplevel list of wlroots compositors), so that a terminal gets its own paste keys.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "velto_platform/input/clipboard.hpp"

namespace velto_platform::input {

// The compositor's globals by interface name, with the version each is offered at.
struct WaylandGlobals {
  std::map<std::string, std::uint32_t, std::less<>> offered;
  bool has(std::string_view name) const { return offered.contains(name); }
};
// Asks the compositor WAYLAND_DISPLAY names; an error without one.
[[nodiscard]] std::expected<WaylandGlobals, std::string> probe_wayland_globals();

// A keyboard that also sends any key by its Linux input event code (KEY_* of
// <linux/input-event-codes.h>), as read through the keymap of a pc105 keyboard.
class CodeKeyboard : public Keyboard {
 public:
  [[nodiscard]] virtual std::expected<void, std::string> key_code(std::uint32_t code, bool down) = 0;
  [[nodiscard]] std::expected<void, std::string> press(Key key) override { return key_code(code_of(key), true); }
  [[nodiscard]] std::expected<void, std::string> release(Key key) override { return key_code(code_of(key), false); }
  static std::uint32_t code_of(Key key);
};

// A virtual keyboard of the compositor's, kept for the whole run: a fresh one loses its first
// keys, so it is made ready before it is handed out.
[[nodiscard]] std::expected<std::shared_ptr<CodeKeyboard>, std::string> open_wayland_keyboard();
class ActiveWindow;
// The seat's clipboard and primary selection through data control. The active program is the
// compositor's foreign toplevel list's, else what `active` says (KWin's).
[[nodiscard]] std::expected<std::shared_ptr<Clipboard>, std::string> open_wayland_clipboard(
    std::shared_ptr<ActiveWindow> active = nullptr);

}  // namespace velto_platform::input
