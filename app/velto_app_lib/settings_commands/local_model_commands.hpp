#pragma once
// The local and included model commands, and the included-model runner wired to the
// application: its events, attention items, settings and the hub.
#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>
#include <utility>

#include "velto_app_lib/records/model_views.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"

namespace velto_app_lib::commands {
class Registry;
}
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings_commands {

// Whether a TCP connection to host:port opens within `limit` (any resolved address).
bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);
// The host and port of an http(s) address; none when it does not parse.
std::optional<std::pair<std::string, std::uint16_t>> endpoint_host_port(std::string_view url);

settings::IncludedEnv included_env(shell::App& app);
settings::ProfileView app_profile_view(shell::App& app);

// The rows of the local cleanup model list, one per size this machine offers.
struct LocalCleanupFacts {
  const velto_core::llm::ModelTable* table = nullptr;
  velto_core::config::LocalCleanupSize default_size = velto_core::config::LocalCleanupSize::Small;
  std::optional<velto_core::config::LocalCleanupSize> configured;
  bool wanted = false;
  std::optional<velto_core::llm::local_runtime::BackendProbe> probe;
  bool runtime_installed = false;
  std::function<std::optional<std::uint64_t>(const velto_core::llm::LocalModelEntry&)> installed_bytes;
  std::function<bool(std::string_view model_id)> included;
};
std::vector<records::LocalModelView> local_cleanup_rows(const LocalCleanupFacts& facts);

// The answer of `included_downloads_status`: the stored rows, else the provisional ones, which
// are stored then.
std::vector<settings::IncludedDownload> included_downloads_status(shell::App& app);

void register_local_model_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
