#include "velto_app_lib/settings/notes_model.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings {

NotesModelStatus cloud_key_status(shell::App& app, const velto_core::keystore::KeyStore& keys,
                                  std::optional<std::uint64_t> total_memory_bytes) {
  namespace cfg = velto_core::config;
  namespace ks = velto_core::keystore;
  if (auto state = app.states().settings) {
    // Copy what the route needs and let go of the settings lock before the key store: its read
    // can wait on an unlock prompt for as long as the user takes.
    bool use_cleanup_provider = false;
    cfg::CleanupMode mode = cfg::CleanupMode::Local;
    cfg::CloudProvider provider = cfg::CloudProvider::OpenAi;
    std::optional<cfg::OwnServerConfig> own_server;
    {
      velto_base::sync::LockGuard lock(state->settings_lock);
      use_cleanup_provider = state->config.meeting_notes_use_cleanup_provider;
      mode = state->config.cleanup_mode;
      provider = state->config.cleanup_primary_provider;
      own_server = state->config.own_server;
    }
    if (use_cleanup_provider && mode == cfg::CleanupMode::Cloud) {
      const ks::ApiKeyProvider p = provider == cfg::CloudProvider::OpenRouter ? ks::ApiKeyProvider::Openrouter
                                   : provider == cfg::CloudProvider::Anthropic ? ks::ApiKeyProvider::Anthropic
                                                                               : ks::ApiKeyProvider::Openai;
      auto key = keys.keystore_get_secret(ks::api_key_slot(p));
      if (key && *key && !key->value().empty()) {
        return {NotesModelKind::Remote, std::string(ks::slot_short_name(ks::api_key_slot(p)))};
      }
      return {NotesModelKind::Refused, "hosted_key_missing"};
    }
    if (use_cleanup_provider && mode == cfg::CleanupMode::OwnServer) {
      if (own_server && own_server->context_tokens) return {NotesModelKind::Remote, "own_server"};
      return {NotesModelKind::Refused, "own_server_context_unknown"};
    }
  }
  // The local notes model.
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (total_memory_bytes && *total_memory_bytes < 8 * kGiB) {
    return {NotesModelKind::TooLittleMemory, std::to_string(*total_memory_bytes / kGiB)};
  }
  // No local profile is classified in this build: its default offers no notes model.
  return {NotesModelKind::LocalMissing, std::nullopt};
}

}  // namespace velto_app_lib::settings
