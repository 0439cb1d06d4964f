#pragma once
// The assistant connection as the shell starts it. This build has no in-app server behind the
// relay yet: access stays closed and no client needs repair.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::assistant {

struct AssistantState {
  velto_base::sync::Mutex repairs_lock;
  std::vector<std::pair<std::string, std::string>> repairs VELTO_GUARDED_BY(repairs_lock);
};

[[nodiscard]] std::expected<void, std::string> open_assistant_connection(shell::App& app);
std::vector<std::pair<std::string, std::string>> scan_assistant_repairs(shell::App& app);
// Deletes leftover copies of the relay program ("velto-mcp.old…") beside the running program.
void remove_stale_relay_copies(const std::filesystem::path& program_dir);

}  // namespace velto_app_lib::assistant
