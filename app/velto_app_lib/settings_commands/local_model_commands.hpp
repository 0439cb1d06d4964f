#pragma once
// The local and included model commands, and the included-model runner wired to the
// application: its events, attention items, settings and the hub.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velto_app_lib/settings/included_downloads.hpp"

namespace velto_app_lib::commands {
class Registry;
}
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kIncludedDownloadsEvent = "included-downloads-changed";

// Whether a TCP connection to host:port opens within `limit` (any resolved address).
bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);
// The host and port of an http(s) address; none when it does not parse.
std::optional<std::pair<std::string, std::uint16_t>> endpoint_host_port(std::string_view url);

settings::IncludedEnv included_env(shell::App& app);
settings::ProfileView app_profile_view(shell::App& app);

// The answer of `included_downloads_status`: the stored rows, else the provisional ones, which
// are stored then.
std::string included_downloads_status_json(shell::App& app);

void register_local_model_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
