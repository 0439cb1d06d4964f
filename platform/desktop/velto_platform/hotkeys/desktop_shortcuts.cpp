#include "velto_platform/hotkeys/desktop_shortcuts.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "velto_platform/bus/portal.hpp"
#include "velto_platform/desktop/gnome_shortcuts.hpp"
#include "velto_platform/hotkeys/kglobalaccel_shortcuts.hpp"
#include "velto_platform/hotkeys/x11_hotkeys.hpp"

namespace velto_platform::hotkeys {

namespace {

// Whether sway listens on the socket its session names.
bool sway_answers() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

ShortcutsOffer probe_shortcuts_offer() {
  ShortcutsOffer offer;
  const char* display = std::getenv("DISPLAY");
  offer.x11_session = !wayland_session() && display && *display;
  offer.sway = sway_answers();
  if (auto connection = bus::open_session_bus()) {
    offer.gnome = bus::name_has_owner(*connection, "org.gnome.Mutter.DisplayConfig") && desktop::gnome_custom_shortcuts_available();
    g_dbus_connection_close_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
  }
  // Only a Wayland session asks the services beyond its display: an X11 one keeps its X server's.
  if (!offer.x11_session) {
    offer.kde_in_compositor = kglobalaccel_in_compositor();
    if (!offer.kde_in_compositor) offer.portal = probe_shortcuts_portal();
  }
  return offer;
}

ShortcutService plan_shortcuts(const ShortcutsOffer& offer) {
  if (offer.x11_session) return ShortcutService::X11;
  if (offer.kde_in_compositor) return ShortcutService::Kde;
  // The first version's portals give a program that is not a sandboxed app no app id, and the
  // desktops bind nothing without one (xdg-desktop-portal 1.16 of Debian 12 passes even sway's
  // and GNOME 43's requests to KDE's backend, which opens its settings at each attempt).
  if (offer.portal && offer.portal->version >= kPortalShortcutsVersion) return ShortcutService::Portal;
  return ShortcutService::Commands;
}

CommandSettings command_settings(const ShortcutsOffer& offer) {
  if (offer.sway) return CommandSettings::Sway;
  if (offer.gnome) return CommandSettings::Gnome;
  return CommandSettings::Other;
}

DesktopShortcuts open_desktop_shortcuts(const ShortcutsOffer& offer, const DesktopShortcutsOptions& options) {
  DesktopShortcuts out;
  out.settings = command_settings(offer);
  out.service = plan_shortcuts(offer);
  switch (out.service) {
    case ShortcutService::X11: {
      auto s = open_x11_global_shortcuts(options.x_display);
      if (!s) {
        out.failure = s.error().message;
        out.service = ShortcutService::Commands;
        break;
      }
      out.shortcuts = *s;
      X11HookSettings hooks;
      hooks.display = options.x_display;
      hooks.xtest_is_keyboard = options.xtest_is_keyboard;
      if (auto h = open_x11_key_hooks(hooks)) out.key_hooks = *h;
      break;
    }
    case ShortcutService::Kde:
    case ShortcutService::Portal: {
      auto s = out.service == ShortcutService::Kde ? open_kglobalaccel_shortcuts() : open_portal_shortcuts(*offer.portal);
      if (s) {
        out.shortcuts = *s;
        break;
      }
      // The desktop's own settings then (KDE's portal binds nothing for us).
      out.failure = s.error();
      out.service = ShortcutService::Commands;
      break;
    }
    case ShortcutService::Commands: break;
  }
  return out;
}

}  // namespace velto_platform::hotkeys
