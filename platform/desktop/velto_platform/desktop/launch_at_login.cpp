#include "velto_base/files/read_whole.hpp"
#include "velto_platform/desktop/launch_at_login.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velto_platform::desktop {

std::expected<std::filesystem::path, std::string> autostart_dir() {
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/') return std::filesystem::path(c) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::unexpected("neither XDG_CONFIG_HOME nor HOME is set");
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::expected<std::string, std::string> desktop_exec_quote(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::unexpected("the program path holds a control character");
    // Inside quotes these four take a backslash; the entry's string escaping then doubles
    // every backslash.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

namespace {

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  XdgLaunchAtLogin(std::filesystem::path dir, std::string app_id, std::string app_name, std::filesystem::path program)
      : dir_(std::move(dir)), app_id_(std::move(app_id)), app_name_(std::move(app_name)), program_(std::move(program)) {}

  std::filesystem::path file() const { return dir_ / (app_id_ + ".desktop"); }

  std::expected<bool, std::string> is_enabled() override {
    std::error_code ec;
    if (!std::filesystem::exists(file(), ec)) {
      if (ec) return std::unexpected("could not look for " + file().string() + ": " + ec.message());
      return false;
    }
    // An autostart entry is a dozen lines; a file past this bound is not read into memory.
    constexpr std::size_t kMaxEntryBytes = 1u << 20;
    auto text = velto_base::files::read_whole_file(file(), kMaxEntryBytes);
    if (!text) return std::unexpected("could not read " + file().string() + ": " + text.error().message());
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

  std::expected<void, std::string> enable() override {
    auto exec = desktop_exec_quote(program_.string());
    if (!exec) return std::unexpected(exec.error());
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=" << app_name_ << "\nExec=" << *exec
         << " --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return std::unexpected("could not make " + dir_.string() + ": " + ec.message());
    auto tmp = file();
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text.str();
      if (!out.flush()) return std::unexpected("could not write " + tmp.string());
    }
    std::filesystem::rename(tmp, file(), ec);
    if (ec) return std::unexpected("could not replace " + file().string() + ": " + ec.message());
    return {};
  }

  std::expected<void, std::string> disable() override {
    std::error_code ec;
    std::filesystem::remove(file(), ec);
    if (ec) return std::unexpected("could not remove " + file().string() + ": " + ec.message());
    return {};
  }

 private:
  std::filesystem::path dir_;
  std::string app_id_;
  std::string app_name_;
  std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> xdg_launch_at_login(std::filesystem::path dir, std::string app_id, std::string app_name,
                                                   std::filesystem::path program) {
  return std::make_unique<XdgLaunchAtLogin>(std::move(dir), std::move(app_id), std::move(app_name), std::move(program));
}

}  // namespace velto_platform::desktop
