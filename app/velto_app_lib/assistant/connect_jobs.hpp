#pragma once
// The settings page's assistant clients: listing them with their state, previewing what an
// action will change, and carrying it out (Velto edits Claude Desktop's file, runs the
// command-line clients' own programs, or opens an editor's install link).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/assistant/client_setup.hpp"

namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::assistant {

struct AssistantState;

struct RunOutcome {
  enum class Kind : std::uint8_t { Succeeded, Failed, TimedOut, NotStarted };
  Kind kind = Kind::Failed;
  std::string error;  // NotStarted
};

// Runs a client's program with an argument vector (no shell), its output discarded. The extra
// folders go after the user's PATH, never before it. Past `limit` the program's process group
// is killed.
RunOutcome run_client_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::vector<std::filesystem::path>& extra_folders, std::chrono::milliseconds limit);

using CommandRunner = std::function<RunOutcome(const std::filesystem::path& program, const std::vector<std::string>& args,
                                               const std::vector<std::filesystem::path>& extra_folders, std::chrono::milliseconds limit)>;
using LinkOpener = std::function<std::expected<void, std::string>(std::string_view link)>;

// What the jobs use of the machine; tests hand in their own.
struct ConnectServices {
  std::function<std::expected<std::string, std::string>()> relay;
  // What an entry must hand the relay; none when unset.
  std::function<ServerEnv()> relay_env;
  std::function<AssistantEnvSnapshot()> env;
  CommandRunner runner;
  LinkOpener opener;
  std::function<void()> repairs_changed;
};
// What this process's entries hand the relay: its runtime folder when the relay would not find
// it by itself.
ServerEnv relay_env_for_clients();
ConnectServices app_connect_services(shell::App& app);

struct ConnectPlan {
  AssistantClient client = AssistantClient::ClaudeDesktop;
  AssistantAction action = AssistantAction::Connect;
  bool edits_file = true;  // "file", else "command"
  std::string target, text;
  std::optional<std::string> replaces, warning;
};
std::string write_connect_plan(const ConnectPlan& plan);

[[nodiscard]] std::expected<std::vector<AssistantConnectionView>, std::string> assistant_clients_job(AssistantState& state,
                                                                                                   settings::AppState* settings,
                                                                                                   const ConnectServices& services);
[[nodiscard]] std::expected<ConnectPlan, std::string> connect_plan_job(AssistantState& state, settings::AppState* settings,
                                                                       const ConnectServices& services, AssistantClient client,
                                                                       AssistantAction action);
[[nodiscard]] std::expected<AssistantConnectionView, std::string> assistant_connect_job(AssistantState& state,
                                                                                        settings::AppState* settings,
                                                                                        const ConnectServices& services,
                                                                                        AssistantClient client, AssistantAction action);

// The repair list from scratch, as at start-up: empty while access is off.
AssistantRepairs startup_repairs(AssistantState& state, settings::AppState* settings, const ConnectServices& services);
// The repair list as the attention items read it.
AssistantRepairs assistant_repairs_snapshot(AssistantState& state);
// Stores the list; whether it changed.
bool set_assistant_repairs(AssistantState& state, const AssistantRepairs& repairs);

}  // namespace velto_app_lib::assistant
