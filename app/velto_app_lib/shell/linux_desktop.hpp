#pragma once
// The program's own desktop: the Linux backends behind the application's services and the
// dictation side's platform. Tests build theirs from fakes instead.
#include <memory>

#include "velto_app_lib/shell/app.hpp"

namespace velto_platform {
struct Services;
}
namespace velto_platform::desktop {
class GtkWindowShell;
}
namespace velto_core::sysinfo {
class Sampler;
}

namespace velto_app_lib::shell {

// Dictation on this machine, managed by `app`: the microphone through PulseAudio, delivery
// through the X11 clipboard and XTest, the global shortcuts and the hold-key observer of the X
// server.
void manage_desktop_dictation(App& app, const velto_platform::Services& core);

// The window shell, notices, tray, sleep watch, autostart, opener, theme, telemetry and crash
// reporter of this desktop.
DesktopServices linux_desktop_services(std::shared_ptr<velto_platform::desktop::GtkWindowShell> gtk,
                                       const AppPaths& paths, std::shared_ptr<velto_core::sysinfo::Sampler> sampler);

}  // namespace velto_app_lib::shell
