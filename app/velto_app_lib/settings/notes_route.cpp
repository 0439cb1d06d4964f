/*
 * Works out where meeting notes are sent from a copy of the settings and a question about stored
 * keys, and words the refusals and runtime failures that can follow. live_notes_route copies the
 * config under the lock and passes it on; the key-store overload of meeting_notes_route wraps the
 * store in a callback; the callback overload makes the decision. Keeping the decision behind a
 * callback lets it run without a key store.
 */
#include "velto_app_lib/settings/notes_route.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::settings {
namespace {

namespace cfg = velto_core::config;
namespace ks = velto_core::keystore;

// OpenAi is the default branch here, so a provider added to the enum would use the OpenAI key slot
// until it gets a case of its own.
ks::ApiKeyProvider key_provider(cfg::CloudProvider provider) {
  switch (provider) {
    case cfg::CloudProvider::OpenRouter: return ks::ApiKeyProvider::Openrouter;
    case cfg::CloudProvider::Anthropic: return ks::ApiKeyProvider::Anthropic;
    default: return ks::ApiKeyProvider::Openai;
  }
}

}  // namespace

std::string_view notes_route_refusal_code(NotesRouteRefusal refusal) {
  switch (refusal) {
    case NotesRouteRefusal::HostedKeyMissing: return "hosted_key_missing";
    case NotesRouteRefusal::OwnServerContextUnknown: return "own_server_context_unknown";
  }
  return "hosted_key_missing";
}

std::string_view notes_refusal_message(NotesRouteRefusal refusal) {
  switch (refusal) {
    case NotesRouteRefusal::HostedKeyMissing: return "no key is stored for the Cloud cleanup provider, so meeting notes cannot be sent to it";
    case NotesRouteRefusal::OwnServerContextUnknown: return "the own server has no context size, so meeting notes cannot plan against it";
  }
  return "";
}

std::string notes_refusal_sentence(NotesRouteRefusal refusal) {
  std::string s(notes_refusal_message(refusal));
  // Raises only an ASCII lower-case first letter: 'n' - 'a' + 'A' gives 'N'. The empty check comes
  // first because s[0] is read next.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + ".";
}

LocalNotesFailure local_runtime_failure_text(velto_core::llm::local_runtime::LocalFailureKind kind) {
  using K = velto_core::llm::local_runtime::LocalFailureKind;
  std::string code(velto_core::llm::local_runtime::failure_kind_name(kind));
  switch (kind) {
    case K::RuntimeMissing: return {"This build has no on-device model runtime.", std::move(code)};
    case K::ModelMissing: return {"The on-device model for meeting notes has not been downloaded.", std::move(code)};
    // Braced initialisers run left to right, so the message has copied the code before the move
    // empties it.
    default: return {"The on-device model could not start: " + code, std::move(code)};
  }
}

std::string_view hosted_provider_name(cfg::CloudProvider provider) {
  return ks::slot_short_name(ks::api_key_slot(key_provider(provider)));
}

NotesProviderRoute meeting_notes_route(const cfg::AppConfig& c, const HostedKeyStored& key_stored) {
  using RouteKind = NotesProviderRoute::Kind;
  NotesProviderRoute route;
  if (!c.meeting_notes_use_cleanup_provider) return route;
  if (c.cleanup_mode == cfg::CleanupMode::Cloud) {
    // Set before the key check, so a refused route still names the provider whose key is missing.
    route.provider = c.cleanup_primary_provider;
    // Compares against a filled optional: an empty one differs from optional(false) and lets the
    // route through, as does a callback that is not set.
    if (key_stored && key_stored(c.cleanup_primary_provider) == std::optional(false)) {
      route.kind = RouteKind::Refused;
      route.refusal = NotesRouteRefusal::HostedKeyMissing;
      return route;
    }
    route.kind = RouteKind::Cloud;
    route.model = c.cleanup_primary_model;
    route.context_tokens = c.cleanup_primary_context_tokens.value_or(kDefaultHostedContextTokens);
    return route;
  }
  if (c.cleanup_mode == cfg::CleanupMode::OwnServer) {
    // Both the server entry and its context size are needed; lacking either gives the same
    // refusal.
    if (c.own_server && c.own_server->context_tokens) {
      route.kind = RouteKind::OwnServer;
      route.base_url = c.own_server->base_url;
      route.model = c.own_server->model;
      route.context_tokens = *c.own_server->context_tokens;
      return route;
    }
    route.kind = RouteKind::Refused;
    route.refusal = NotesRouteRefusal::OwnServerContextUnknown;
  }
  // Cleanup modes other than Cloud and OwnServer arrive here with the untouched default, kind
  // None.
  return route;
}

NotesProviderRoute meeting_notes_route(const cfg::AppConfig& c, const ks::KeyStore* keys) {
  return meeting_notes_route(c, [keys](cfg::CloudProvider provider) -> std::optional<bool> {
    if (!keys) return std::nullopt;
    // A failed lookup becomes "cannot say", never "no key".
    auto has = keys->keystore_has_secret(ks::api_key_slot(key_provider(provider)));
    if (!has) return std::nullopt;
    return *has;
  });
}

NotesProviderRoute live_notes_route(AppState& state, const ks::KeyStore* keys) {
  cfg::AppConfig copy;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    copy = state.config;
  }
  // The key store is asked without the settings lock: its read may wait on an unlock prompt.
  return meeting_notes_route(copy, keys);
}

}  // namespace velto_app_lib::settings
