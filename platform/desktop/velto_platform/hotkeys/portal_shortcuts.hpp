#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), where
// the desktop binds them for a program (newer GNOME and KDE, Hyprland): the program's shortcuts
// are bound together in one session, each with the user's chord as its preferred trigger, and
// the desktop decides the keys (it may ask the user, who may change them later in its
// settings). Activated and Deactivated are the press and the release. Binding happens in the
// background: a registration asks the desktop and returns; the keys it gave, or that it gave
// none, come later through the change callback.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_platform/hotkeys/global_shortcuts.hpp"

namespace velto_platform::hotkeys {

struct ShortcutsPortalOffer {
  std::uint32_t version = 0;
};
// None when no portal answers on the session bus or it has no shortcut interface.
std::optional<ShortcutsPortalOffer> probe_shortcuts_portal();

struct PortalShortcutsOptions {
  // Registrations that come this close together are bound in one request (start-up registers
  // the shortcuts one after another, and each request may show the user the desktop's dialog).
  std::chrono::milliseconds settle{150};
};

[[nodiscard]] std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(
    const ShortcutsPortalOffer& offer, PortalShortcutsOptions options = {});

// A chord as the portal's preferred trigger ("CTRL+SHIFT+space").
std::string portal_trigger(const Chord& chord);

}  // namespace velto_platform::hotkeys
