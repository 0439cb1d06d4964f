/*
 * Probes a user's own model server step by step and reports how far it got. probe_own_server
 * settles the address and the key, lists the models, picks one, looks up its context size, then
 * sends a small chat request and, on demand, a structured one. A failure before the chat request
 * ends the probe and is reported as the chat step's failure. The key checks come before the first
 * request, and the address found while listing models is used from then on. step_of_error
 * translates gateway errors into probe failures.
 */
#include "velto_core/llm/endpoint_probe.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "velto_core/llm/own_server.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::endpoint_probe {
namespace {

// The steady clock is not affected by changes to the system time. The value is capped because it
// is stored in 32 bits.
std::uint32_t latency_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return static_cast<std::uint32_t>(std::min<long long>(ms, std::numeric_limits<std::uint32_t>::max()));
}

enum class Check : std::uint8_t { Chat, Structured };

// The same error can mean different things in the two checks, so `wrong` holds the general failure
// of the check that is running.
ProbeStep step_of_error(const LlmError& e, Check check, std::uint32_t latency) {
  const bool chat = check == Check::Chat;
  const auto wrong = chat ? ProbeFailure::NotOpenAiCompatible : ProbeFailure::StructuredOutputUnsupported;
  switch (e.kind) {
    case LlmError::Kind::Timeout:
      return ProbeStep::failed(ProbeFailure::Timeout);
    case LlmError::Kind::Transport:
      return ProbeStep::failed(ProbeFailure::Unreachable);
    case LlmError::Kind::Http:
      if (e.status == 401 || e.status == 403) return ProbeStep::failed(ProbeFailure::Unauthorized);
      if (e.status == 400 || e.status == 404) {
        // The structured check runs only after the chat check succeeded with the same model and
        // address, so the blame falls on the structured request and not on the model name.
        if (!chat) return ProbeStep::failed(ProbeFailure::StructuredOutputUnsupported);
        return ProbeStep::failed(looks_like_model_not_found(e.text) ? ProbeFailure::ModelNotFound : wrong);
      }
      if (e.status >= 500 && e.status <= 599) return ProbeStep::failed(ProbeFailure::Unreachable);
      return ProbeStep::failed(wrong);
    case LlmError::Kind::Truncated:
      // A cut answer with at least one token still proves that the server can chat. In the
      // structured check it fails, because a cut JSON object cannot be relied on.
      if (chat && e.tokens_out > 0) return ProbeStep::ok(latency);
      return ProbeStep::failed(wrong);
    case LlmError::Kind::MissingKey:
      return ProbeStep::failed(ProbeFailure::Unauthorized);
    case LlmError::Kind::TooLarge:
      return ProbeStep::failed(ProbeFailure::AnswerTooLarge);
    case LlmError::Kind::Parse:
    case LlmError::Kind::Config:
    case LlmError::Kind::NotImplemented:
    case LlmError::Kind::Refused:
      return ProbeStep::failed(wrong);
  }
  return ProbeStep::failed(wrong);
}

// Any failure here gives nullopt, and the probe goes on without this value, since a server need
// not offer the endpoint.
std::optional<std::uint32_t> props_context(const std::optional<std::string>& key, const std::string& base,
                                           const std::string& model) {
  std::string root = base;
  // The endpoint is asked for outside the versioned path, so a trailing "/v1" (three characters)
  // is removed first.
  if (root.ends_with("/v1")) root.resize(root.size() - 3);
  auto body = fetch_json(key, join_url(root, "props"), std::chrono::seconds(2));
  if (!body) return std::nullopt;
  auto j = velto_base::json::parse_tree(*body);
  if (!j.is_object()) return std::nullopt;
  auto alias = j.find("model_alias");
  // The reported context size belongs to the model that is loaded, so it is ignored when that is
  // not the one being probed.
  if (alias == j.end() || !alias->is_string() || alias->get<std::string>() != model) return std::nullopt;
  auto settings = j.find("default_generation_settings");
  if (settings == j.end() || !settings->is_object()) return std::nullopt;
  auto n = settings->find("n_ctx");
  if (n == settings->end() || !n->is_number_integer()) return std::nullopt;
  // The JSON library stores non-negative integers as unsigned when parsing, so a negative size
  // falls through to nullopt. Zero counts as unknown too.
  if (n->is_number_unsigned()) {
    const auto v = n->get<std::uint64_t>();
    if (v == 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  }
  return std::nullopt;
}

}  // namespace

// `input.gateway` has to be set, because the chat step uses it without a check.
OwnServerProbe probe_own_server(const ProbeInput& input) {
  OwnServerProbe out;
  // Clears what was learned about the model but keeps the address, the plain HTTP flag and the
  // model list gathered so far. After NoModel the caller therefore still has the list to choose
  // from.
  auto stop = [&out](ProbeFailure f) {
    out.chat = ProbeStep::failed(f);
    out.structured_output = {};
    out.model.reset();
    out.runtime_context_tokens.reset();
    out.advertised_max_context_tokens.reset();
    return out;
  };
  auto canonical = normalize_base_url(input.base_url);
  if (!canonical) return stop(ProbeFailure::InvalidUrl);
  // Set before the key is chosen, because the check that withholds a key on plain HTTP reads it.
  out.plain_http = is_plain_http_to_remote(*canonical);
  out.base_url = *canonical;

  std::optional<std::string> key;
  // Any credential other than UseSaved or Replace leaves `key` empty, and the requests then go out
  // without one.
  if (std::holds_alternative<credential::UseSaved>(input.credential)) {
    if (!input.saved) return stop(ProbeFailure::Unauthorized);
    auto saved_url = normalize_base_url(input.saved->base_url);
    // The saved key never goes to an address other than the one it was saved for.
    if (!saved_url || *saved_url != *canonical) return stop(ProbeFailure::Unauthorized);
    // A key that exists but cannot be read stops the probe, while a saved entry that simply has no
    // key continues without one.
    if (std::holds_alternative<own_server_key::Unreadable>(input.saved->key)) return stop(ProbeFailure::Unauthorized);
    if (const auto* text = std::get_if<std::string>(&input.saved->key)) key = *text;
  } else if (const auto* replace = std::get_if<credential::Replace>(&input.credential)) {
    key = replace->key;
  }
  if (key && velto_base::text::trim(*key).empty()) return stop(ProbeFailure::Unauthorized);
  // Said as its own reason: "unauthorized" would send the user looking for a wrong key.
  if (key && out.plain_http && !input.plain_http_accepted) return stop(ProbeFailure::PlainHttpKeyWithheld);

  std::string base = *canonical;
  auto answer = fetch_json(key, join_url(base, "models"), std::chrono::seconds(5));
  // Only a 404 leads to a second try under "/v1"; other errors are kept as they are. If the second
  // try fails too, its error replaces the first one and `base` stays unchanged.
  if (!answer && answer.error().kind == FetchError::Kind::BadStatus && answer.error().status == 404 &&
      !base.ends_with("/v1")) {
    const std::string v1 = join_url(base, "v1");
    answer = fetch_json(key, join_url(v1, "models"), std::chrono::seconds(5));
    if (answer) base = v1;
  }
  auto list = read_model_list(answer);
  if (auto* f = std::get_if<ProbeFailure>(&list)) return stop(*f);
  std::vector<ListedModel> models;
  // When the result holds neither a failure nor a list, `models` stays empty and the probe can
  // continue only with a model the caller named.
  if (auto* l = std::get_if<std::vector<ListedModel>>(&list)) models = std::move(*l);
  out.base_url = base;
  // The limit of 200 applies to the reported ids only; the lookup below still searches the full
  // list.
  for (std::size_t i = 0; i < models.size() && i < 200; ++i) out.models.push_back(models[i].id);

  std::string model;
  // A model named by the caller wins even if the server does not list it. Otherwise the list has
  // to contain exactly one, because with none or several there is no clear choice.
  if (input.model && !velto_base::text::trim(*input.model).empty()) {
    model = std::string(velto_base::text::trim(*input.model));
  } else if (models.size() == 1) {
    model = models[0].id;
  } else {
    return stop(ProbeFailure::NoModel);
  }
  // Stays null for a model that is not listed, in which case the advertised maximum is left empty.
  const ListedModel* listed = nullptr;
  for (const auto& m : models) {
    if (m.id == model) {
      listed = &m;
      break;
    }
  }
  const auto runtime = props_context(key, base, model);
  std::optional<std::uint32_t> loaded = listed ? listed->loaded_context_tokens : std::nullopt;
  // When both sources give a size the smaller one counts, so 8192 and 4096 give 4096.
  if (loaded && runtime) {
    out.runtime_context_tokens = std::min(*loaded, *runtime);
  } else {
    out.runtime_context_tokens = loaded ? loaded : runtime;
  }
  out.advertised_max_context_tokens = listed ? listed->max_context_tokens : std::nullopt;
  out.model = model;

  const OwnServerKey own_key = key ? OwnServerKey(own_server_key::Secret{*key}) : OwnServerKey(own_server_key::None{});
  const LlmRequest chat{"Reply with the single word OK.", "OK?", nullptr, "own-server-probe-chat/v1"};
  auto start = std::chrono::steady_clock::now();
  auto reply = input.gateway->complete(chat, own_server_provider(base, model, own_key, 30000, 8, input.plain_http_accepted), {});
  const auto chat_latency = latency_since(start);
  if (reply) {
    // A successful call with a blank reply still counts as a failure.
    out.chat = velto_base::text::trim(reply->text).empty() ? ProbeStep::failed(ProbeFailure::NotOpenAiCompatible)
                                                                   : ProbeStep::ok(chat_latency);
  } else {
    out.chat = step_of_error(reply.error(), Check::Chat, chat_latency);
  }

  // When this returns early, the structured step keeps its default state and is not marked as
  // failed.
  if (!input.check_structured || out.chat.state != ProbeStep::State::Ok) return out;
  LlmRequest structured{"Reply with a JSON object whose \"ok\" field is true.", "Are you ready?",
                        std::make_shared<const nlohmann::json>(
                            nlohmann::json{{"type", "object"},
                                           {"properties", {{"ok", {{"type", "boolean"}}}}},
                                           {"required", {"ok"}},
                                           {"additionalProperties", false}}),
                        "own-server-probe-structured/v1"};
  start = std::chrono::steady_clock::now();
  auto answer2 = input.gateway->complete(structured, own_server_provider(base, model, own_key, 30000, 64, input.plain_http_accepted), {});
  const auto latency = latency_since(start);
  if (!answer2) {
    out.structured_output = step_of_error(answer2.error(), Check::Structured, latency);
    return out;
  }
  auto parsed = velto_base::json::parse_tree(velto_base::text::trim(answer2->text));
  // The whole object is compared, so {"ok": true} passes, while {"ok": false} or an additional
  // field fails even if the server accepted the schema.
  out.structured_output = parsed == nlohmann::json{{"ok", true}} ? ProbeStep::ok(latency)
                                                                 : ProbeStep::failed(ProbeFailure::StructuredOutputUnsupported);
  return out;
}

}  // namespace velto_core::llm::endpoint_probe
