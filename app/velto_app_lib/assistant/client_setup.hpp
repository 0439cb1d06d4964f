#pragma once
// Finding the five assistant clients on this machine and their configuration files, and each
// client's status with the actions the settings page may offer. Detection goes by files only:
// folders and configuration files that exist, and programs found as files on the search path;
// no client program is run to find out.
//
// Where they are looked for on Linux:
//   Claude Desktop  $XDG_CONFIG_HOME/Claude (default ~/.config/Claude), claude_desktop_config.json
//   Claude Code     the program "claude"; .claude.json in $CLAUDE_CONFIG_DIR, else in the home
//   Codex           the program "codex"; config.toml in $CODEX_HOME, else in ~/.codex
//   Cursor          ~/.cursor, and its mcp.json
//   VS Code         $XDG_CONFIG_HOME/Code (default ~/.config/Code); its file is never read
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_app_lib/assistant/client_entries.hpp"

namespace velto_app_lib::assistant {

// What detection reads of the machine, taken fresh by every job.
struct AssistantEnvSnapshot {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config_home;
  std::optional<std::string> path;
  std::optional<std::filesystem::path> claude_config_dir;
  std::optional<std::filesystem::path> codex_home;
};
AssistantEnvSnapshot assistant_env_snapshot();

// 0: Velto edits the client's file; 1: the client's own program does; 2: the editor opens a link.
enum class SetupWay : std::uint8_t { File, Command, Link };
SetupWay setup_way(AssistantClient client);

// Client marks, kept in memory for the run.
enum class ConnectMark : std::uint8_t { RestartPending, LinkOpened };
using ConnectMarks = std::map<AssistantClient, ConnectMark>;

std::optional<std::filesystem::path> claude_desktop_folder(const AssistantEnvSnapshot& env);
// The folders searched for a client's program, in order.
std::vector<std::filesystem::path> program_search_folders(const AssistantEnvSnapshot& env);
std::optional<std::filesystem::path> find_program(const AssistantEnvSnapshot& env, std::string_view name);
// The client's configuration file; none when it cannot be known (or is never read).
std::optional<std::filesystem::path> client_config_file(AssistantClient client, const AssistantEnvSnapshot& env);
bool client_installed(AssistantClient client, const AssistantEnvSnapshot& env);
ConfigInspection inspect_client(AssistantClient client, const AssistantEnvSnapshot& env);

using ConnectionState = records::ClientConnectionState;
using OfferedAction = records::ClientActionView;
using records::AssistantConnectionView;

std::vector<OfferedAction> offered_actions(SetupWay way, ConnectionState state, bool installed);

struct AssistantSetupContext {
  std::string relay;
  // What an entry must hand the relay besides its command (relay_entry); empty in a login session.
  ServerEnv relay_env;
  std::vector<AssistantClient> connected;
  AssistantEnvSnapshot env;
  std::chrono::milliseconds command_timeout{20'000};
  bool desktop_connected = false;
};

AssistantConnectionView connection_view(AssistantClient client, const AssistantSetupContext& context, bool recorded,
                                        std::optional<ConnectMark> mark);
// The client's view offers the action (with confirmation when asked); else the sentence that
// the page is out of date.
[[nodiscard]] std::expected<void, std::string> check_offered(const AssistantSetupContext& context, const ConnectMarks& marks,
                                                             AssistantClient client, AssistantAction action, bool confirm_needed);

// The repair list: (client, repair or reconnect) pairs in client order.
using AssistantRepairs = std::vector<std::pair<AssistantClient, AssistantAction>>;
// The recorded clients' repairs from scratch, as at start-up.
AssistantRepairs recorded_client_repairs(const AssistantSetupContext& context);
// The list after fresh views replaced what was known about their clients.
AssistantRepairs merge_repairs(const AssistantRepairs& current, const std::vector<AssistantConnectionView>& views,
                               const std::vector<AssistantClient>& connected);

// "Quit Claude Desktop first." and the team-settings caution, as they apply.
std::optional<std::string> claude_desktop_notes(bool quit_first, bool team_settings);

}  // namespace velto_app_lib::assistant
