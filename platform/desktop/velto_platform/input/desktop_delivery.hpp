#pragma once
// Which clipboard and which keys deliver the dictation on this desktop, chosen from what the
// session offers (the compositor's globals, the portals on the session bus, an X display),
// never from the desktop's name. Each choice says in one sentence what it cannot do here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_platform/input/clipboard.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"

namespace velto_platform::input {

enum class KeysBackend : std::uint8_t { VirtualKeyboard, Portal, XTest, Unavailable };
enum class ClipboardBackend : std::uint8_t { DataControl, X11, Unavailable };

// What the session offers.
struct SessionOffer {
  std::optional<WaylandGlobals> wayland;  // none: no Wayland compositor
  std::optional<RemoteDesktopOffer> remote_desktop;
  bool x_display = false;  // DISPLAY names a display that answers (XWayland under Wayland)
};
// Asks the compositor, the session bus and the X display.
SessionOffer probe_session();

struct DeliveryPlan {
  KeysBackend keys = KeysBackend::Unavailable;
  ClipboardBackend clipboard = ClipboardBackend::Unavailable;
  // Whether the compositor tells which program is active (for a terminal's own paste keys).
  bool focus_known = false;
  // What the keys cannot do here, and what the clipboard cannot.
  std::string keys_limit;
  std::string clipboard_limit;
};
DeliveryPlan plan_delivery(const SessionOffer& offer);

struct Delivery {
  DeliveryPlan plan;
  std::shared_ptr<Clipboard> clipboard;  // none: nothing can be delivered
  std::shared_ptr<Keyboard> keyboard;    // none: the text stays on the clipboard
  // A backend the plan chose that did not open, with why; the plan's sentences are then those
  // of what opened instead.
  std::vector<std::string> failures;
};
Delivery open_delivery(const DeliveryPlan& plan, const PortalKeyboardOptions& portal);

}  // namespace velto_platform::input
