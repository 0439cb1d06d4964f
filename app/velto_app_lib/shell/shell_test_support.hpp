#pragma once
// Helpers the shell's test files share.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "velto_platform/desktop/fake_window_shell.hpp"

namespace velto_app_lib::shell {

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The payload of the last "app-navigate": background jobs emit their own events meanwhile.
inline std::string last_navigation(velto_platform::desktop::FakeWindowShell& shell) {
  std::lock_guard lock(shell.mutex);
  for (auto it = shell.emitted.rbegin(); it != shell.emitted.rend(); ++it) {
    if (it->first == "app-navigate") return it->second;
  }
  return {};
}

}  // namespace velto_app_lib::shell
