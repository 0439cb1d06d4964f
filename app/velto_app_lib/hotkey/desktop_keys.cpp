#include "velto_app_lib/hotkey/desktop_keys.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_app_lib::hotkey {

void install_desktop_keys(DictationPlatform& platform, const DesktopKeyOptions&) {
  // The X server's key backends are not part of this build yet: dictation has no keys.
  platform.shortcuts = nullptr;
  platform.key_hooks = nullptr;
  velto_base::logging::warn("velto_app::hotkey", "no global shortcuts on this desktop; dictation keys are inactive");
}

}  // namespace velto_app_lib::hotkey
