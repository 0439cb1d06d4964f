/*
 * Declares the records for local models, assistant connections and the own server's check, along
 * with their codecs. A LocalModelView nests its memory figures and an optional backend; an
 * AssistantConnectionView nests its state, actions and snippet. ClientState and
 * OwnServerVerifyResult each carry a state that decides which of their other members mean
 * anything, so look at the state first.
 */
#pragma once
// The model, assistant-client and own-server pages' records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

struct ModelMemory {
  // Each figure can be absent without the other, and an absent figure is not the same as 0.
  std::optional<std::uint32_t> gpu_mb;
  std::optional<std::uint32_t> cpu_mb;
};

struct ModelBackend {
  std::string id;
  bool is_gpu = false;
  std::optional<std::string> device;
  std::optional<std::uint64_t> device_total_mib;
  std::optional<std::uint32_t> memory_mb;
};

struct LocalModelView {
  LocalCleanupSize size = LocalCleanupSize::Small;
  bool recommended = false;
  std::string model_id;
  std::string display_name;
  std::string license;
  std::uint64_t download_bytes = 0;
  bool installed = false;
  // Separate from the installed flag: the struct does not force the two to agree, so test the
  // optional itself.
  std::optional<std::uint64_t> installed_bytes;
  ModelMemory memory;
  std::optional<ModelBackend> backend;
  bool runtime_installed = false;
  bool included = false;
  bool in_use = false;
};

// The connection state; only "unreadable" carries the error and the file it concerns.
struct ClientState {
  ClientConnectionState state = ClientConnectionState::Unchecked;
  std::string error;
  std::string file;
};

struct ClientActionView {
  AssistantAction action = AssistantAction::Connect;
  bool confirm = false;
};

struct ClientSnippet {
  std::string client;
  std::string place;
  std::string text;
};

struct AssistantConnectionView {
  AssistantClient client = AssistantClient::ClaudeDesktop;
  std::string name;
  ClientState state;
  std::vector<ClientActionView> actions;
  ClientSnippet snippet;
};

struct OwnServerVerifyResult {
  enum class State : std::uint8_t { Ok, Failed, Skipped };
  State state = State::Skipped;
  std::uint32_t latency_ms = 0;                                        // Ok
  // Value-initialised, so it holds the enum's zero value even when nothing failed. It cannot serve
  // as a sign of success.
  OwnServerProbeFailure kind{};  // Failed
};

// For the local profile's files: a comma unless first, the key, a colon and the name.
void write_compute_backend(std::string& out, bool first, ComputeBackend backend);

// Named directly in the field table of AssistantConnectionView, which is why ClientState has no
// line in the codec list below.
struct ClientStateCodec {
  [[nodiscard]] static json::Result<ClientState> read(const json::Value& v);
  static void write(json::Writer& w, const ClientState& s);
};

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::ModelMemory);
VELTO_JSON_CODEC(velto_app_lib::records::ModelBackend);
VELTO_JSON_CODEC(velto_app_lib::records::LocalModelView);
VELTO_JSON_CODEC(velto_app_lib::records::ClientActionView);
VELTO_JSON_CODEC(velto_app_lib::records::ClientSnippet);
VELTO_JSON_CODEC(velto_app_lib::records::AssistantConnectionView);
VELTO_JSON_CODEC(velto_app_lib::records::OwnServerVerifyResult);
