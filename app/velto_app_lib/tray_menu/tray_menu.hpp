#pragma once
// The tray at start-up and the actions of its menu: opening the window on a page, the meeting's
// controls, the update, the settings and quitting.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto_app_lib/tray/tray.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::tray_menu {

using tray::AppPage;

// Installs the tray at start-up. A menu or icon that cannot be made is the setup error; a base
// picture that cannot be decoded leaves the program without a tray.
[[nodiscard]] std::expected<void, std::string> install_tray(shell::App& app, std::span<const unsigned char> base_png);

// The actions of the menu items.
enum class TrayAction : std::uint8_t {
  Status = 0, Open = 1, Start = 3, Pause = 4, Stop = 5, CancelScheduled = 6, Update = 8, Settings = 10, Quit = 11,
};
std::optional<TrayAction> tray_action_for(std::string_view item_id);
void on_tray_menu_action(shell::App& app, TrayAction action);
void on_tray_pointer(shell::App& app, velto_platform::desktop::TrayPointer pointer);
void open_app_from_tray(shell::App& app, std::optional<AppPage> page);

}  // namespace velto_app_lib::tray_menu
