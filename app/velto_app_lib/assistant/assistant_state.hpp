#pragma once
// The assistant connection for the whole run: the listener while access is on, the board of
// live connections, the gate between tool calls and the removal of all data, and the entry
// points the start-up, the access setting and the wipe call.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/assistant/client_setup.hpp"
#include "velto_app_lib/assistant/tools.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::assistant {

class AssistantListener;

struct AssistantState {
  AssistantState();
  ~AssistantState();

  const std::shared_ptr<AssistantGate> gate;
  velto_base::sync::Mutex lock;
  std::unique_ptr<AssistantListener> current VELTO_GUARDED_BY(lock);
  // Made by the first open and kept for the rest of the run.
  std::shared_ptr<AssistantConnectionBoard> board VELTO_GUARDED_BY(lock);

  // Held by every job that reads or changes client configurations, for its whole run.
  velto_base::sync::Mutex connect_lock;
  ConnectMarks connect_markers VELTO_GUARDED_BY(connect_lock);

  // The recorded clients that need the user: (client, "stale" for a repair or "missing" for a
  // reconnect), in client order.
  velto_base::sync::Mutex repairs_lock;
  std::vector<std::pair<std::string, std::string>> repairs VELTO_GUARDED_BY(repairs_lock);
};

// What one open needs of the application, so that tests can hand in their own.
struct OpenInputs {
  bool access_enabled = false;
  std::optional<velto_relay::EndpointFolder> folder;
  std::function<std::shared_ptr<AssistantHost>()> make_host;
  AssistantConnectionBoard::Sink sink;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// Brings the listener in line with the access setting: opens it when access is on and it is
// not open, closes it when access is off.
[[nodiscard]] std::expected<void, std::string> open_assistant_connection(AssistantState& state, const OpenInputs& inputs);
[[nodiscard]] std::expected<void, std::string> open_assistant_connection(shell::App& app);
// Before all data is removed: closes the listener, refuses every later tool call and waits for
// the running ones.
void assistant_shutdown_for_wipe(AssistantState& state);
AssistantConnections assistant_connections(AssistantState& state);

// The application's host: the live settings, the user's name and the meeting state's store.
std::shared_ptr<AssistantHost> app_assistant_host(shell::App& app);

// The start-up repair list in the stored form; the caller holds `repairs_lock`, so this takes
// neither that lock nor the connect lock.
std::vector<std::pair<std::string, std::string>> scan_assistant_repairs(shell::App& app);
// Deletes leftover copies of the relay program ("velto-mcp.old…") beside the running program.
void remove_stale_relay_copies(const std::filesystem::path& program_dir);

}  // namespace velto_app_lib::assistant
