#pragma once
// The desktop's keys for dictation: the global shortcuts and the hold-key observer of the X
// server. A session without them (Wayland) keeps none, and start-up says so to the user.
#include "velto_app_lib/hotkey/dictation_platform.hpp"

namespace velto_app_lib::hotkey {

void install_desktop_keys(DictationPlatform& platform);

}  // namespace velto_app_lib::hotkey
