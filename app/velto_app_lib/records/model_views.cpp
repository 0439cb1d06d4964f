#include "velto_app_lib/records/model_views.hpp"

namespace velto_app_lib::records {

namespace {

constexpr auto kModelMemory =
    json::Fields{json::req("gpuMb", &ModelMemory::gpu_mb), json::req("cpuMb", &ModelMemory::cpu_mb)};

constexpr auto kModelBackend = json::Fields{
    json::req("id", &ModelBackend::id),
    json::req("isGpu", &ModelBackend::is_gpu),
    json::req("device", &ModelBackend::device),
    json::req("deviceTotalMib", &ModelBackend::device_total_mib),
    json::req("memoryMb", &ModelBackend::memory_mb),
};

constexpr auto kLocalModelView = json::Fields{
    json::req<ChoiceCodec<LocalCleanupSize>>("size", &LocalModelView::size),
    json::req("recommended", &LocalModelView::recommended),
    json::req("modelId", &LocalModelView::model_id),
    json::req("displayName", &LocalModelView::display_name),
    json::req("license", &LocalModelView::license),
    json::req("downloadBytes", &LocalModelView::download_bytes),
    json::req("installed", &LocalModelView::installed),
    json::req("installedBytes", &LocalModelView::installed_bytes),
    json::req("memory", &LocalModelView::memory),
    json::req("backend", &LocalModelView::backend),
    json::req("runtimeInstalled", &LocalModelView::runtime_installed),
    json::req("included", &LocalModelView::included),
    json::req("inUse", &LocalModelView::in_use),
};

constexpr auto kClientActionView = json::Fields{
    json::req<ChoiceCodec<AssistantAction>>("action", &ClientActionView::action),
    json::req("confirm", &ClientActionView::confirm),
};

constexpr auto kClientSnippet = json::Fields{
    json::req("client", &ClientSnippet::client),
    json::req("place", &ClientSnippet::place),
    json::req("text", &ClientSnippet::text),
};

constexpr auto kAssistantConnectionView = json::Fields{
    json::req<ChoiceCodec<AssistantClient>>("client", &AssistantConnectionView::client),
    json::req("name", &AssistantConnectionView::name),
    json::req<ClientStateCodec>("state", &AssistantConnectionView::state),
    json::req("actions", &AssistantConnectionView::actions),
    json::req("snippet", &AssistantConnectionView::snippet),
};

constexpr std::string_view kVerifyStates[] = {"ok", "failed", "skipped"};

}  // namespace

json::Result<ClientState> ClientStateCodec::read(const json::Value& v) {
  // The state is only ever written; reading it back serves tests and round trips.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct ClientState"));
  ClientState out;
  for (const auto& m : v.members()) {
    if (m.key == "state") {
      auto s = read_choice<ClientConnectionState>(m.value);
      if (!s) return std::unexpected(std::move(s.error()));
      out.state = *s;
    } else if ((m.key == "error" || m.key == "file") && m.value.is_string()) {
      (m.key == "error" ? out.error : out.file) = m.value.as_string();
    }
  }
  return out;
}

void ClientStateCodec::write(json::Writer& w, const ClientState& s) {
  w.begin_object();
  w.key("state");
  w.string(choice_name(s.state));
  if (s.state == ClientConnectionState::Unreadable) {
    w.key("error");
    w.string(s.error);
    w.key("file");
    w.string(s.file);
  }
  w.end_object();
}

void write_local_model_view(json::Writer& w, const LocalModelView& view) { json::write(w, view); }
void write_assistant_connection(json::Writer& w, const AssistantConnectionView& view) { json::write(w, view); }
void write_assistant_client(json::Writer& w, AssistantClient client) {
  w.key("client");
  w.string(choice_name(client));
}
void write_assistant_action(json::Writer& w, AssistantAction action) {
  w.key("action");
  w.string(choice_name(action));
}

void write_own_server_verify(json::Writer& w, std::string_view key, const OwnServerVerifyResult& result) {
  w.key(key);
  w.begin_object();
  w.key("state");
  w.string(kVerifyStates[static_cast<std::size_t>(result.state)]);
  if (result.state == OwnServerVerifyResult::State::Ok) {
    w.key("latencyMs");
    w.unsigned_number(result.latency_ms);
  } else if (result.state == OwnServerVerifyResult::State::Failed) {
    w.key("kind");
    w.string(choice_name(result.kind));
  }
  w.end_object();
}

void write_compute_backend(std::string& out, bool first, ComputeBackend backend) {
  if (!first) out += ',';
  out += "\"backend\":\"";
  out += choice_name(backend);
  out += '"';
}

}  // namespace velto_app_lib::records

#define VELTO_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_RECORD(ModelMemory)
VELTO_RECORD(ModelBackend)
VELTO_RECORD(LocalModelView)
VELTO_RECORD(ClientActionView)
VELTO_RECORD(ClientSnippet)
VELTO_RECORD(AssistantConnectionView)
#undef VELTO_RECORD
