/*
 * Probes an own server from an unsaved draft and turns the report into the JSON the command
 * returns. The command finds the settings state, the key store and the gateway; the verification
 * then picks the credential and the plain-http consent before it starts the probe. The saved
 * server is read from the shared settings under their lock, whereas the key store and the probe
 * are used after that lock is released. An unreadable saved key ends the command with an error,
 * while the outcome of the chat and structured-output steps travels inside the report.
 */
#include "velto_app_lib/settings_commands/own_server_check.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/records/model_views.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/own_server.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace ep = velto_core::llm::endpoint_probe;
namespace osc = velto_base::json;

struct VerifyArgs {
  OwnServerDraft draft;
};

// The state is cast by its number, so the two State enums must keep matching values; reordering
// one would change the reported state without a build error.
records::OwnServerVerifyResult verify_record(const ep::ProbeStep& step) {
  records::OwnServerVerifyResult r;
  r.state = static_cast<records::OwnServerVerifyResult::State>(step.state);
  r.latency_ms = step.latency_ms;
  r.kind = step.failure;
  return r;
}

}  // namespace

// The key has three outcomes: monostate when the slot is empty, Unreadable when there is no key
// store or its read fails, and otherwise the text itself. Callers can thus tell a server saved
// without a key from one whose key cannot be read.
std::optional<ep::SavedOwnServer> saved_own_server(settings::AppState& state, const velto_core::keystore::KeyStore* keys) {
  std::optional<velto_core::config::OwnServerConfig> saved;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    saved = state.config.own_server;
  }
  // Without a saved server the key store is not asked at all, even if its slot still holds a key.
  if (!saved) return std::nullopt;
  ep::SavedOwnServer out{saved->base_url, std::monostate{}};
  if (keys == nullptr) {
    out.key = velto_core::llm::own_server_key::Unreadable{};
    return out;
  }
  auto key = keys->keystore_get_secret(velto_core::keystore::KeyStoreSlot::OwnServer);
  if (!key) {
    out.key = velto_core::llm::own_server_key::Unreadable{};
  } else if (*key) {
    out.key = std::move(**key);
  }
  return out;
}

std::expected<ep::OwnServerProbe, std::string> verify_own_server(settings::AppState& state,
                                                                 const velto_core::keystore::KeyStore* keys,
                                                                 const OwnServerDraft& draft,
                                                                 std::shared_ptr<velto_core::llm::LlmGateway> gateway) {
  ep::ProbeInput input;
  input.base_url = draft.base_url;
  input.model = draft.model;
  input.check_structured = draft.check_structured;
  input.gateway = std::move(gateway);
  using Kind = records::OwnServerCredential::Kind;
  switch (draft.credential.kind) {
    case Kind::None: input.credential = ep::credential::None{}; break;
    case Kind::UseSaved: {
      input.saved = saved_own_server(state, keys);
      // Stops before the probe: going on without the key would show up as a rejected login and
      // hide the real cause.
      if (input.saved && std::holds_alternative<velto_core::llm::own_server_key::Unreadable>(input.saved->key)) {
        return std::unexpected(std::string(kSavedKeyUnreadable));
      }
      input.credential = ep::credential::UseSaved{};
      break;
    }
    case Kind::Replace:
      // Trimming drops spaces and line breaks picked up when a key is pasted, as the save does
      // too.
      input.credential = ep::credential::Replace{std::string(velto_base::text::trim(draft.credential.secret))};
      break;
  }
  // The user's consent to plain http belongs to the address it was given for.
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    const auto& own = state.config.own_server;
    if (own && own->plain_http_key_accepted.value_or(false)) {
      // Both addresses are normalized first, so a different spelling of the same address can keep
      // its consent. If either cannot be normalized, the consent is not carried over.
      auto saved_url = velto_core::llm::normalize_base_url(own->base_url);
      auto typed_url = velto_core::llm::normalize_base_url(draft.base_url);
      input.plain_http_accepted = saved_url && typed_url && *saved_url == *typed_url;
    }
  }
  return ep::probe_own_server(input);
}

std::string write_own_server_probe(const ep::OwnServerProbe& p) {
  osc::Writer w;
  // Unknown sizes are written as null, so their keys stay present and a missing value is not
  // mistaken for zero.
  auto opt_u32 = [&](const std::optional<std::uint32_t>& v) { v ? w.unsigned_number(*v) : w.null(); };
  w.begin_object();
  w.key("baseUrl");
  w.string(p.base_url);
  w.key("models");
  w.begin_array();
  for (const auto& m : p.models) w.string(m);
  w.end_array();
  w.key("model");
  p.model ? w.string(*p.model) : w.null();
  w.key("runtimeContextTokens");
  opt_u32(p.runtime_context_tokens);
  w.key("advertisedMaxContextTokens");
  opt_u32(p.advertised_max_context_tokens);
  records::write_own_server_verify(w, "chat", verify_record(p.chat));
  records::write_own_server_verify(w, "structuredOutput", verify_record(p.structured_output));
  w.key("plainHttp");
  w.boolean(p.plain_http);
  w.end_object();
  // If the writer reports a failure, the command still answers with valid JSON, namely null.
  return std::move(w).finish().value_or("null");
}

void add_own_server_check_commands(commands::Registry& registry) {
  registry.add<VerifyArgs, commands::RawJson>(
      "verify_own_server", osc::Fields{osc::req("draft", &VerifyArgs::draft)},
      [](shell::App& app, VerifyArgs a) -> std::expected<commands::RawJson, std::string> {
        // The state is looked up on each call, so a command that runs without settings gets an
        // error reply.
        auto state = commands::need_state(app.states().settings, "state", "verify_own_server");
        if (!state) return std::unexpected(state.error());
        auto keys = app_key_store(app);
        auto report = verify_own_server(state->get(), keys.get(), a.draft, app.states().services->llm_gateway);
        if (!report) return std::unexpected(report.error());
        return commands::RawJson{write_own_server_probe(*report)};
      });
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace oscj = velto_base::json;
using velto_app_lib::settings_commands::OwnServerDraft;
// The credential has a codec of its own because its shape depends on its kind.
constexpr auto kOwnServerDraft = oscj::Fields{
    oscj::req("baseUrl", &OwnServerDraft::base_url),
    oscj::req("model", &OwnServerDraft::model),
    oscj::req<velto_app_lib::records::OwnServerCredentialCodec>("credential", &OwnServerDraft::credential),
    oscj::req("checkStructured", &OwnServerDraft::check_structured)};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::settings_commands::OwnServerDraft, "struct OwnServerDraft", kOwnServerDraft)
