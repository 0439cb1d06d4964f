#pragma once
// The program's own desktop: the Linux backends behind the application's services and the
// dictation side's platform. Tests build theirs from fakes instead.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "velto_app_lib/shell/app.hpp"

namespace velto_platform {
struct Services;
}
namespace velto_platform::desktop {
class GtkWindowShell;
}
namespace velto_platform::process {
struct GpuDevice;
}
namespace velto_app_lib::context {
struct ApplicationContext;
}
namespace velto_core::sysinfo {
class Sampler;
}

namespace velto_app_lib::machine {
struct Machine;
}

namespace velto_app_lib::startup {

class CallGate;

using shell::App;
using shell::AppPaths;
using shell::DesktopServices;

// The text delivery this desktop offers (its clipboard and its keys, chosen from what the
// session offers), with what it cannot do here; the remote-desktop portal's restore token is
// kept in the data folder.
void install_text_delivery(machine::Machine& machine, const AppPaths& paths);

// Dictation on this machine, managed by `app`: the microphone through PulseAudio, the text
// delivery of this desktop, the global shortcuts and the hold-key observer of the X server, and
// the machine's facts for the traces from `sampler`.
void manage_desktop_dictation(App& app, const velto_platform::Services& core,
                              std::shared_ptr<velto_core::sysinfo::Sampler> sampler);

// The window shell, notices, tray, sleep watch, autostart, opener, theme, telemetry and crash
// reporter of this desktop.
DesktopServices linux_desktop_services(std::shared_ptr<velto_platform::desktop::GtkWindowShell> gtk,
                                       const AppPaths& paths, std::shared_ptr<velto_core::sysinfo::Sampler> sampler);

// The launch-at-login entry "<identifier>.desktop" in `autostart` for `program`. Only an
// installed program (its folder carries the program's mark) registers one; a program run from
// anywhere else, a build tree say, refuses with a sentence rather than write its own path into
// the user's login, and still reads and removes an entry the installed one wrote.
std::shared_ptr<velto_platform::desktop::LaunchAtLogin> launch_at_login_for(const std::filesystem::path& program,
                                                                           const std::filesystem::path& autostart);

// Whether the windows draw in software: none of the machine's graphics adapters is hardware
// (there is none, or only firmware framebuffers and virtual devices).
bool draws_in_software(const std::vector<velto_platform::process::GpuDevice>& adapters);

// This machine's choice: reads its graphics adapters and, where the windows draw in software,
// turns the desktop's GL off. Call before GTK opens the display, while no other thread runs.
bool choose_rendering();

// The generated application context, built on a thread with an 8 MiB stack; the process ends
// when it cannot be built.
std::shared_ptr<context::ApplicationContext> generated_context_on_large_stack();

// The window shell, serving the interface's files; page calls go to `app` through `calls`,
// window events once `app` is set, and each page that has drawn its first frames after loading
// to `page_painted`; its views draw without hardware acceleration when `software_rendering`,
// and its web process loads the extension in the folder web-process beside `program` when there
// is one. None without a display.
std::shared_ptr<velto_platform::desktop::GtkWindowShell> open_window_shell(
    std::shared_ptr<context::ApplicationContext> ctx, std::shared_ptr<App>& app, std::shared_ptr<CallGate> calls,
    std::function<void(std::string_view label)> page_painted, bool software_rendering,
    const std::filesystem::path& program);

}  // namespace velto_app_lib::startup
