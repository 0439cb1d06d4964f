#pragma once
// The relay's entry as each assistant client holds it: reading it out of a client's
// configuration, comparing it with the relay, the command lines and install links that put it
// in, and the texts shown for setting a client up by hand.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/assistant/client_config.hpp"
#include "velto_app_lib/records/model_views.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_app_lib::assistant {

using records::AssistantAction;

// What reading a client's configuration found.
struct ConfigInspection {
  enum class Kind : std::uint8_t { NotInstalled, Unreadable, NoEntry, Entry, Unchecked };
  Kind kind = Kind::NoEntry;
  std::string error, file;  // Unreadable
  ServerEntry entry;        // Entry
};

// The entry starts the relay: the same command but for ASCII letter case, and exactly the
// relay's arguments.
bool points_at_relay(const ServerEntry& entry, std::string_view relay);
// The entry hands the relay the runtime folder it needs (`needed`: what the program would write),
// or none when it needs none; whatever else the entry sets is the user's.
bool hands_relay_its_folder(const ServerEnv& entry, const ServerEnv& needed);
// What the program writes for the relay: its path, its arguments and what it must be handed
// (`needed`). Over an entry already there (`current`: its variables) the user's own variables
// stay as they are; only the runtime folder is the program's to set or take away.
ServerEntry relay_entry(std::string_view relay, const ServerEnv& needed, const ServerEnv& current = {});
// No arguments for the relay program itself; "--mcp" for the desktop program standing in for it.
std::vector<std::string> relay_args(std::string_view relay);
// The relay beside the running program (`program`, resolved), else the running program itself.
[[nodiscard]] std::expected<std::string, std::string> relay_exe_path(const std::filesystem::path& program);
[[nodiscard]] std::expected<std::string, std::string> relay_exe_path();

ConfigInspection inspect_json_config(const std::filesystem::path& file);
ConfigInspection inspect_codex_config(const std::filesystem::path& file);
bool json_config_has_key(const std::filesystem::path& file, std::string_view key);

// `"velto": {...}` as a plan shows it.
std::string render_server_entry(const ServerEntry& entry);

// One argument list per run of the client's program.
// `env` is what the relay must be handed (its runtime folder when the session's is not the login
// one): the clients start their servers with an environment of their own, without it.
std::vector<std::vector<std::string>> claude_code_commands(AssistantAction action, std::string_view relay,
                                                           const ServerEnv& env = {});
std::vector<std::vector<std::string>> codex_commands(AssistantAction action, std::string_view relay, const ServerEnv& env = {});
// The runs as a user would type them in a terminal, the relay path and the variables quoted for
// the shell.
std::string command_text(AssistantClient client, AssistantAction action, std::string_view relay, const ServerEnv& env = {});
// 'text' for a POSIX shell: an apostrophe inside becomes '\''.
using velto_relay::shell_single_quote;

// The editors' links and the texts for setting a client up by hand carry `env` when it is not
// empty.
std::string cursor_install_link(std::string_view relay, const ServerEnv& env = {});
std::string vscode_install_link(std::string_view relay, const ServerEnv& env = {});

using SetupSnippet = records::ClientSnippet;
std::string mcp_servers_snippet(std::string_view relay, const ServerEnv& env = {});
SetupSnippet setup_snippet(std::string_view relay, AssistantClient client, const ServerEnv& env = {});

}  // namespace velto_app_lib::assistant
