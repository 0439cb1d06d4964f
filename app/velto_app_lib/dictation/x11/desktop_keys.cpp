#include "velto_app_lib/dictation/x11/desktop_keys.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_platform/hotkeys/x11_hotkeys.hpp"
#include "velto_app_lib/dictation/log_target.hpp"

namespace velto_app_lib::dictation::x11 {

void install_desktop_keys(machine::Machine& platform, const DesktopKeyOptions& options) {
  namespace hk = velto_platform::hotkeys;
  platform.shortcuts = nullptr;
  platform.key_hooks = nullptr;
  if (hk::wayland_session() && !options.ignore_wayland) {
    velto_base::logging::warn(kTarget,
                              "a Wayland session offers no global shortcuts or key observation; dictation keys are "
                              "inactive");
    return;
  }
  if (auto s = hk::open_x11_global_shortcuts(options.display)) {
    platform.shortcuts = *s;
    platform.shortcut_service = hk::ShortcutService::X11;
  } else {
    velto_base::logging::warn(kTarget, "the X server's global shortcuts could not be opened; dictation keys are inactive",
                              {{"err", s.error().message}});
  }
  hk::X11HookSettings settings;
  settings.display = options.display;
  settings.xtest_is_keyboard = options.xtest_is_keyboard;
  if (auto h = hk::open_x11_key_hooks(settings)) {
    platform.key_hooks = *h;
  } else {
    velto_base::logging::warn(kTarget, "the X server's key observation could not be opened; the hold key is inactive",
                              {{"err", h.error().message}});
  }
}

}  // namespace velto_app_lib::dictation::x11
