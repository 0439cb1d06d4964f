/*
 * Maps the model, assistant-client and own-server records to JSON through constant field tables,
 * each pairing a key with a member. Records whose members match their JSON form get their codec
 * from VELTO_RECORD, which finds the table by name. ClientState and OwnServerVerifyResult hold
 * plain members that count only in some states, so their codecs go through a private view with
 * optionals: reading fills defaults for what is absent, and writing copies only what the state
 * calls for.
 */
#include "velto_app_lib/records/model_views.hpp"

// Has to come before kVerifyView and the reader below, because an explicit specialisation must be
// declared before anything makes the compiler instantiate the general template for that type.
template <>
struct velto_base::json::Codec<velto_app_lib::records::OwnServerVerifyResult::State>
    : velto_base::json::EnumCodec<velto_app_lib::records::OwnServerVerifyResult::State> {
  using E = velto_app_lib::records::OwnServerVerifyResult::State;
  static constexpr std::string_view expecting = "enum OwnServerVerifyState";
  static constexpr velto_base::json::Name<E> names[] = {{"ok", E::Ok}, {"failed", E::Failed}, {"skipped", E::Skipped}};
};

namespace velto_app_lib::records {

namespace {

// The table's name is part of a contract: VELTO_RECORD pastes `k` in front of the type name, so
// ModelMemory needs exactly kModelMemory.
constexpr auto kModelMemory =
    json::Fields{json::req("gpuMb", &ModelMemory::gpu_mb), json::req("cpuMb", &ModelMemory::cpu_mb)};

constexpr auto kModelBackend = json::Fields{
    json::req("id", &ModelBackend::id),
    json::req("isGpu", &ModelBackend::is_gpu),
    json::req("device", &ModelBackend::device),
    json::req("deviceTotalMib", &ModelBackend::device_total_mib),
    json::req("memoryMb", &ModelBackend::memory_mb),
};

// size names its codec explicitly, ChoiceCodec, while the other members leave the codec to their
// type.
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

// state goes through ClientStateCodec, so it becomes a nested record with its own `state` key. The
// client here is a closed choice, whereas the snippet's client is free text.
constexpr auto kAssistantConnectionView = json::Fields{
    json::req<ChoiceCodec<AssistantClient>>("client", &AssistantConnectionView::client),
    json::req("name", &AssistantConnectionView::name),
    json::req<ClientStateCodec>("state", &AssistantConnectionView::state),
    json::req("actions", &AssistantConnectionView::actions),
    json::req("snippet", &AssistantConnectionView::snippet),
};

// One step of the check: its state, the answer's time when it answered, the failure otherwise.
struct VerifyView {
  OwnServerVerifyResult::State state = OwnServerVerifyResult::State::Skipped;
  std::optional<std::uint32_t> latency_ms;
  std::optional<OwnServerProbeFailure> kind;
};
// Only state is required. The other two may be empty, which is why the view holds optionals where
// OwnServerVerifyResult holds plain values.
constexpr auto kVerifyView = json::Fields{json::req("state", &VerifyView::state),
                                          json::opt_omit("latencyMs", &VerifyView::latency_ms),
                                          json::opt_omit<OptionalChoiceCodec<OwnServerProbeFailure>>("kind", &VerifyView::kind)};

// The client's state, with why and where only when its file could not be read.
struct ClientStateView {
  ClientConnectionState state = ClientConnectionState::Unchecked;
  std::optional<std::string> error;
  std::optional<std::string> file;
};
constexpr auto kClientStateView = json::Fields{json::req<ChoiceCodec<ClientConnectionState>>("state", &ClientStateView::state),
                                               json::opt_omit("error", &ClientStateView::error),
                                               json::opt_omit("file", &ClientStateView::file)};

}  // namespace

// An absent error or file becomes an empty string. The state is not compared with them: a record
// in another state that carries an error keeps it in memory, and the next write leaves it out.
json::Result<ClientState> ClientStateCodec::read(const json::Value& v) {
  auto view = json::read_record<ClientStateView>(v, "struct ClientState", kClientStateView);
  if (!view) return std::unexpected(std::move(view.error()));
  return ClientState{view->state, view->error.value_or(""), view->file.value_or("")};
}

void ClientStateCodec::write(json::Writer& w, const ClientState& s) {
  ClientStateView view{s.state, std::nullopt, std::nullopt};
  // Text left in error or file from an earlier state stays out of the JSON, because the view's
  // optionals remain empty unless the state is Unreadable.
  if (s.state == ClientConnectionState::Unreadable) {
    view.error = s.error;
    view.file = s.file;
  }
  json::write_record(w, view, kClientStateView);
}

// Appends to text the caller is assembling; braces are the caller's job. With first false and a
// backend named cuda it adds `,"backend":"cuda"`.
void write_compute_backend(std::string& out, bool first, ComputeBackend backend) {
  if (!first) out += ',';
  out += "\"backend\":\"";
  // The name goes in without escaping, which holds as long as choice names contain no quotes,
  // backslashes or control characters.
  out += choice_name(backend);
  out += '"';
}

}  // namespace velto_app_lib::records

// One argument yields three things: the qualified type, the text "struct ModelMemory" and the
// table kModelMemory. The tables sit in an unnamed namespace, so these lines must stay in the same
// source file.
#define VELTO_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_RECORD(ModelMemory)
VELTO_RECORD(ModelBackend)
VELTO_RECORD(LocalModelView)
VELTO_RECORD(ClientActionView)
VELTO_RECORD(ClientSnippet)
VELTO_RECORD(AssistantConnectionView)
#undef VELTO_RECORD

velto_base::json::Result<velto_app_lib::records::OwnServerVerifyResult> velto_base::json::Codec<velto_app_lib::records::OwnServerVerifyResult>::read(
    const Value& v) {
  namespace r = velto_app_lib::records;
  auto view = read_record<r::VerifyView>(v, "struct OwnServerVerifyResult", r::kVerifyView);
  if (!view) return std::unexpected(std::move(view.error()));
  r::OwnServerVerifyResult out;
  out.state = view->state;
  // A missing latency reads as 0 and a missing kind keeps the default from the struct, so neither
  // tells anything until the state has been checked.
  out.latency_ms = view->latency_ms.value_or(0);
  if (view->kind) out.kind = *view->kind;
  return out;
}
void velto_base::json::Codec<velto_app_lib::records::OwnServerVerifyResult>::write(Writer& w, const velto_app_lib::records::OwnServerVerifyResult& x) {
  namespace r = velto_app_lib::records;
  r::VerifyView view{x.state, std::nullopt, std::nullopt};
  // Each state lets out its own detail: Ok the latency, Failed the kind, Skipped neither. A
  // Skipped result holding latency_ms 12 is written with its state alone.
  if (x.state == r::OwnServerVerifyResult::State::Ok) view.latency_ms = x.latency_ms;
  if (x.state == r::OwnServerVerifyResult::State::Failed) view.kind = x.kind;
  write_record(w, view, r::kVerifyView);
}
VELTO_JSON_RECORD_NAME(velto_app_lib::records::OwnServerVerifyResult, "OwnServerVerifyResult")
