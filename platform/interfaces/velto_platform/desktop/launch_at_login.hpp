#pragma once
// Launch at login: an XDG autostart entry that starts the program with "--background".
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velto_platform::desktop {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
  // Writes (or rewrites) the entry.
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

// The folder of autostart entries: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_dir();

// One argument of a desktop entry's Exec line, quoted and escaped as the entry format wants;
// refused for text that the format cannot carry (control characters).
[[nodiscard]] std::expected<std::string, std::string> desktop_exec_quote(std::string_view argument);

// The entry "<app_id>.desktop" in `dir`, starting `program` with "--background".
std::unique_ptr<LaunchAtLogin> xdg_launch_at_login(std::filesystem::path dir, std::string app_id,
                                                   std::string app_name, std::filesystem::path program);

}  // namespace velto_platform::desktop
