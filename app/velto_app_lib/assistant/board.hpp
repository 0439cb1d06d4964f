#pragma once
// What every assistant part shares: the assistant clients and how a reported name maps to one,
// the gate between tool calls and the removal of all data, and the board of live connections
// whose every change is published whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::assistant {

using AssistantClient = velto_core::config::AssistantClient;

std::string_view client_text(AssistantClient client);
std::string_view client_label(AssistantClient client);
// The client an assistant's reported name stands for, if any.
std::optional<AssistantClient> assistant_client_from_name(std::string_view name);

struct AssistantGate {
  // Tool jobs hold the shared side; the wipe takes the exclusive side once to wait them out.
  std::shared_mutex tool_calls;
  std::atomic<bool> wiping{false};
};

struct ListenerStatus {
  enum class State : std::uint8_t { Off, Listening, Failed };
  State state = State::Off;
  std::string error;  // Failed only
  friend bool operator==(const ListenerStatus&, const ListenerStatus&) = default;
};

struct ConnectionRow {
  std::optional<AssistantClient> client;
  std::string name;
  std::optional<std::uint64_t> last_read_unix_ms;
  friend bool operator==(const ConnectionRow&, const ConnectionRow&) = default;
};

struct AssistantConnections {
  ListenerStatus listener;
  std::vector<ConnectionRow> rows;
  friend bool operator==(const AssistantConnections&, const AssistantConnections&) = default;
};

class AssistantConnectionBoard {
 public:
  using Sink = std::function<void(const AssistantConnections&)>;
  AssistantConnectionBoard(Sink sink, const velto_base::clock::Clock& clock) : sink_(std::move(sink)), clock_(clock) {}

  std::uint64_t add_connection();
  void remove_connection(std::uint64_t id);
  void set_connection_client(std::uint64_t id, const std::optional<std::string>& name);
  void touch_connection(std::uint64_t id);
  void set_listener_status(ListenerStatus status);
  bool client_connected(AssistantClient client);
  AssistantConnections connections_snapshot();

 private:
  struct LiveConnection {
    std::optional<std::uint64_t> last_read_unix_ms;
    std::optional<AssistantClient> client;
  };
  AssistantConnections record() const VELTO_REQUIRES(mutex_);
  void publish() VELTO_REQUIRES(mutex_);

  const Sink sink_;
  const velto_base::clock::Clock& clock_;
  std::atomic<std::uint64_t> next_id_{0};
  velto_base::sync::Mutex mutex_;
  ListenerStatus listener_ VELTO_GUARDED_BY(mutex_);
  std::map<std::uint64_t, LiveConnection> live_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace velto_app_lib::assistant

// The record as the interface reads it ("assistant-connections" and the command's reply).
VELTO_JSON_CODEC(velto_app_lib::assistant::ConnectionRow);
VELTO_JSON_CODEC(velto_app_lib::assistant::AssistantConnections);
