#include "velto_app_lib/assistant/assistant_state.hpp"

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::assistant {

std::expected<void, std::string> open_assistant_connection(shell::App&) { return {}; }

std::vector<std::pair<std::string, std::string>> scan_assistant_repairs(shell::App&) { return {}; }

void remove_stale_relay_copies(const std::filesystem::path& program_dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(program_dir, ec)) {
    if (e.path().filename().string().starts_with("velto-mcp.old")) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace velto_app_lib::assistant
