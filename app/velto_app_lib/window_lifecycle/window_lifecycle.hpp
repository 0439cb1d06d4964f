#pragma once
// The two windows: creating them from their definitions, bringing the main window forward on
// a page, its taskbar presence, and placing, showing and hiding the overlay.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/records/app_page.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::window_lifecycle {

using AppPage = records::AppPage;

// Whether the main window keeps its taskbar button while it is open.
enum class TaskbarPresence : std::uint8_t { InDock, TrayOnly };
const char* taskbar_presence_name(TaskbarPresence p);

using ShellError = std::string;

[[nodiscard]] std::expected<std::shared_ptr<velto_platform::desktop::Window>, ShellError> create_declared_window(
    shell::App& app, std::string_view label);
[[nodiscard]] std::expected<void, ShellError> show_main_window(shell::App& app, std::optional<AppPage> page);
void apply_taskbar_presence(shell::App& app, bool main_visible);
[[nodiscard]] std::expected<void, ShellError> show_overlay_window(shell::App& app);
[[nodiscard]] std::expected<void, ShellError> hide_overlay_window(shell::App& app);
void set_overlay_takes_clicks(shell::App& app, bool takes_clicks);
shell::WindowMaterial apply_window_material(velto_platform::desktop::Window& window,
                                            std::initializer_list<shell::WindowMaterial> preferences);

// The overlay's place on the monitor: centred, its bottom on the work area's bottom, its outer
// size scaled by the target monitor's scale over the overlay's own.
velto_platform::desktop::PhysicalPosition overlay_position(const velto_platform::desktop::Monitor& target,
                                                           velto_platform::desktop::PhysicalSize outer,
                                                           double overlay_scale);

// "<label> window missing from <window configuration file>".
std::string window_missing(std::string_view label);

}  // namespace velto_app_lib::window_lifecycle
