#pragma once
// The paste keys through the desktop portal's remote-desktop session
// (org.freedesktop.portal.RemoteDesktop on the session bus), where the compositor lets no
// program have a virtual keyboard (KDE, GNOME). The session is started once, in the background,
// and kept for the whole run: a fresh session's device loses its first keys, and GNOME asks
// the user before it starts one. Where the portal can keep the user's answer (version 2 and
// later), its restore token is kept in a file of the user's alone and handed back at the next
// start, so the user is asked only once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velto_platform/input/wayland_input.hpp"

namespace velto_platform::input {

// What the session bus offers of the remote-desktop portal.
struct RemoteDesktopOffer {
  std::uint32_t version = 0;
  std::uint32_t device_types = 0;  // 1 keyboard, 2 pointer, 4 touchscreen
  bool keyboard() const { return (device_types & 1u) != 0; }
  bool keeps_permission() const { return version >= 2; }
};
// None when no portal answers on the session bus or it has no remote-desktop interface.
std::optional<RemoteDesktopOffer> probe_remote_desktop_portal();

struct PortalKeyboardOptions {
  // Where the restore token is kept; empty keeps none.
  std::filesystem::path token_file;
  // How long a key waits for a session still starting (the user may be answering the desktop's
  // question): a dictation does not wait longer than its delivery may take.
  std::chrono::milliseconds wait_for_session{1000};
};

// The keyboard at once; its session starts on a thread of its own. Until the desktop has
// started it, and after the desktop refused or ended it, keys fail with the reason.
[[nodiscard]] std::shared_ptr<CodeKeyboard> open_portal_keyboard(const RemoteDesktopOffer& offer,
                                                                  PortalKeyboardOptions options);

// Waits until the session has started or failed, at most `bound`; its failure's text, or none
// when it runs. For tests and for start-up's log.
std::optional<std::string> portal_keyboard_ready(CodeKeyboard& keyboard, std::chrono::milliseconds bound);

}  // namespace velto_platform::input
