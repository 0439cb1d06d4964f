/*
 * Derives the route meeting notes would take from a configuration and, for a cloud provider, one
 * question to the key store. The live entry point copies the configuration under the settings
 * lock, releases it and hands the copy to the deciding function, which touches no shared state.
 * Switched-off notes and cleanup modes without a provider give the empty route, while a chosen
 * provider that cannot be used gives Unavailable with its reason.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/notes_route.hpp"

#include <mutex>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::settings_commands {

NotesRoute meeting_notes_route(const velto_core::config::AppConfig& c, const velto_core::keystore::KeyStore* keys) {
  namespace cfg = velto_core::config;
  namespace ks = velto_core::keystore;
  if (!c.meeting_notes_use_cleanup_provider) return {};
  if (c.cleanup_mode == cfg::CleanupMode::Cloud) {
    // Any provider other than the two named here is looked up under the OpenAI slot.
    const ks::ApiKeyProvider provider = c.cleanup_primary_provider == cfg::CloudProvider::OpenRouter
                                            ? ks::ApiKeyProvider::Openrouter
                                        : c.cleanup_primary_provider == cfg::CloudProvider::Anthropic
                                            ? ks::ApiKeyProvider::Anthropic
                                            : ks::ApiKeyProvider::Openai;
    const auto slot = ks::api_key_slot(provider);
    if (!keys) return {NotesRoute::Kind::Unavailable, {}, {}, 0, "key_store_unreadable"};
    auto has = keys->keystore_has_secret(slot);
    // A failed lookup is kept apart from a successful one that answers no: only the latter reports
    // a missing key.
    if (!has) return {NotesRoute::Kind::Unavailable, {}, {}, 0, "key_store_unreadable"};
    if (!*has) return {NotesRoute::Kind::Unavailable, {}, {}, 0, "hosted_key_missing"};
    return {NotesRoute::Kind::Cloud, std::string(ks::slot_short_name(slot)), c.cleanup_primary_model,
            c.cleanup_primary_context_tokens.value_or(kDefaultHostedContextTokens), {}};
  }
  if (c.cleanup_mode == cfg::CleanupMode::OwnServer) {
    // A saved server without a context size is not usable for notes, so it gets the same reason as
    // no saved server.
    if (c.own_server && c.own_server->context_tokens) {
      return {NotesRoute::Kind::OwnServer, c.own_server->base_url, c.own_server->model, *c.own_server->context_tokens,
              {}};
    }
    return {NotesRoute::Kind::Unavailable, {}, {}, 0, "own_server_context_unknown"};
  }
  return {};
}

NotesRoute live_notes_route(settings::AppState& state, const velto_core::keystore::KeyStore* keys) {
  velto_core::config::AppConfig copy;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    copy = state.config;
  }
  // The key store is asked without the settings lock: its read may wait on an unlock prompt.
  return meeting_notes_route(copy, keys);
}

}  // namespace velto_app_lib::settings_commands
