#pragma once
// Which service gives the program its global shortcuts on this desktop, chosen from what the
// session offers (an X11 session's display, KDE's shortcut service inside the compositor, the
// desktop portal's shortcut interface), never from the desktop's name; and where the user binds
// the program's commands when none does (sway's configuration, GNOME's custom shortcuts).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"
#include "velto_platform/hotkeys/portal_shortcuts.hpp"

namespace velto_platform::hotkeys {

struct ShortcutsOffer {
  bool x11_session = false;  // not a Wayland session, and an X display answers
  bool kde_in_compositor = false;
  std::optional<ShortcutsPortalOffer> portal;
  bool sway = false;   // sway answers on its socket (SWAYSOCK)
  bool gnome = false;  // GNOME's compositor is on the bus and its custom shortcuts' settings are installed
};
// Asks the session: its type and display, the session bus's owners, sway's socket.
ShortcutsOffer probe_shortcuts_offer();

// The portal's shortcuts from the version that gives programs outside a sandbox an app id.
inline constexpr std::uint32_t kPortalShortcutsVersion = 2;

// An X11 session keeps its X server's keys; under Wayland KDE's service where the compositor
// serves it (its portal binds nothing for a program without an app id on Plasma 5.27, and on
// each attempt opens the shortcut settings), then the portal of a version that binds for such a
// program, then the desktop's own settings.
ShortcutService plan_shortcuts(const ShortcutsOffer& offer);
CommandSettings command_settings(const ShortcutsOffer& offer);

struct DesktopShortcuts {
  ShortcutService service = ShortcutService::Commands;
  CommandSettings settings = CommandSettings::Other;
  std::shared_ptr<GlobalShortcuts> shortcuts;  // none: the desktop's own settings run commands
  std::shared_ptr<KeyHooks> key_hooks;         // none: no key can be watched alone (hold-to-talk)
  // A service the plan chose that did not open, with why; the next one was taken instead.
  std::optional<std::string> failure;
};
struct DesktopShortcutsOptions {
  std::string x_display;           // empty: the one DISPLAY names
  bool xtest_is_keyboard = false;  // a virtual X server's only keyboard is XTest
};
DesktopShortcuts open_desktop_shortcuts(const ShortcutsOffer& offer, const DesktopShortcutsOptions& options = {});

}  // namespace velto_platform::hotkeys
