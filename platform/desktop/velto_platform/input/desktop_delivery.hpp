#pragma once
// Which clipboard and which keys deliver the dictation on this desktop, chosen from what the
// session offers (the compositor's globals, the portals on the session bus, an X display),
// never from the desktop's name. Each choice says in one sentence what it cannot do here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_platform/input/clipboard.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"

namespace velto_platform::input {

enum class KeysBackend : std::uint8_t { VirtualKeyboard, Portal, XTest, Unavailable };
enum class ClipboardBackend : std::uint8_t { DataControl, X11, Unavailable };
// Their names in logs.
std::string_view keys_backend_name(KeysBackend keys);
std::string_view clipboard_backend_name(ClipboardBackend clipboard);

// What the session offers.
struct SessionOffer {
  std::optional<WaylandGlobals> wayland;  // none: no Wayland compositor
  std::optional<RemoteDesktopOffer> remote_desktop;
  bool x_display = false;  // DISPLAY names a display that answers (XWayland under Wayland)
  bool kwin_scripting = false;  // KWin's scripting interface is on the session bus
};
// Asks the compositor, the session bus and the X display.
SessionOffer probe_session();

struct DeliveryPlan {
  KeysBackend keys = KeysBackend::Unavailable;
  ClipboardBackend clipboard = ClipboardBackend::Unavailable;
  // Whether the compositor tells which program is active (for a terminal's own paste keys), and
  // whether through KWin's scripting.
  bool focus_known = false;
  bool focus_from_kwin = false;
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
struct DeliveryOptions {
  PortalKeyboardOptions portal;
  // A folder of the user's alone, for the script that KWin runs for us.
  std::filesystem::path private_folder;
};
Delivery open_delivery(const DeliveryPlan& plan, const DeliveryOptions& options);

}  // namespace velto_platform::input
