#pragma once
// The assistant connection as the shell starts it. The in-app server and the relay arrive with
// their own issues; until then access stays closed and no client needs repair.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::assistant {

struct AssistantState {
  std::mutex repairs_lock;
  std::vector<std::pair<std::string, std::string>> repairs;  // guarded by repairs_lock
};

[[nodiscard]] std::expected<void, std::string> open_assistant_connection(shell::App& app);
std::vector<std::pair<std::string, std::string>> scan_assistant_repairs(shell::App& app);
// Deletes leftover copies of the relay program ("velto-mcp.old…") beside the running program.
void remove_stale_relay_copies(const std::filesystem::path& program_dir);

}  // namespace velto_app_lib::assistant
