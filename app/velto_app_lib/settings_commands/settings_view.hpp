#pragma once
// What the interface knows of the settings: the stored record mixed with the facts that live
// elsewhere (which keys the key store holds, the live key bindings, the warnings), built fresh
// for every read and as the reply of every settings change.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_core::keystore {
class KeyStore;
}

namespace velto_app_lib::settings_commands {

// Empty flags are unknown: the key store could not be asked.
struct ApiKeyFlags {
  std::optional<bool> open_router;
  std::optional<bool> open_ai;
  std::optional<bool> anthropic;
};

struct OwnServerView {
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> context_tokens;
};

struct VocabularyView {
  std::string spoken;
  std::string written;
};

struct SnippetView {
  std::string trigger;
  std::string expansion;
};

enum class NotesRouteKind : std::uint8_t { Local, Cloud, OwnServer, Unavailable };

struct SettingsView {
  bool launch_at_login = false;
  ApiKeyFlags api_keys;
  std::string dictate_shortcut;
  bool markdown_enabled = false;
  std::string markdown_shortcut;
  bool markdown_binding_active = false;
  std::optional<velto_core::config::HoldToTalkKey> hold_to_talk_key;
  bool hold_to_talk_binding_active = false;
  std::optional<std::string> repaste_shortcut;
  bool repaste_binding_active = false;
  bool vad_auto_stop_enabled = false;
  std::optional<std::string> config_warning;
  std::optional<std::string> push_to_talk_warning;
  std::optional<std::string> history_store_warning;
  std::optional<std::string> cleanup_custom_prompt;
  std::vector<std::string> cleanup_vocabulary;
  velto_core::config::CloudProvider cleanup_primary_provider = velto_core::config::CloudProvider::OpenAi;
  std::string cleanup_primary_model;
  std::optional<std::string> asr_model;
  velto_core::config::PasteCombo paste_combo = velto_core::config::PasteCombo::Standard;
  bool telemetry_enabled = false;
  // The build has a telemetry service (or the user named one): otherwise nothing can be sent.
  bool telemetry_available = false;
  std::uint32_t asr_idle_unload_minutes = 0;
  velto_core::config::CleanupMode cleanup_mode = velto_core::config::CleanupMode::Local;
  std::vector<VocabularyView> vocabulary;
  std::vector<SnippetView> snippets;
  std::string meeting_shortcut;
  std::optional<std::string> user_name;
  velto_core::config::MeetingAudioRetention meeting_audio_retention =
      velto_core::config::MeetingAudioRetention::ThirtyDays;
  bool meeting_remember_voices = false;
  velto_core::config::MeetingAssistantAccess meeting_assistant_access =
      velto_core::config::MeetingAssistantAccess::Off;
  bool meeting_assistant_transcripts = false;
  std::optional<OwnServerView> own_server;
  std::optional<bool> own_server_key_set;
  bool meeting_notes_use_cleanup_provider = false;
  std::optional<std::uint32_t> cleanup_primary_context_tokens;
  NotesRouteKind meeting_notes_route = NotesRouteKind::Local;
  std::uint32_t dictations_kept = 20;
  bool show_in_dock_while_open = false;
  bool home_stats_visible = false;
  bool home_intro_dismissed = false;
  bool calendar_prompts = false;
  std::vector<velto_core::config::CalendarProvider> calendar_connected;
  std::uint64_t calendar_muted_series_count = 0;
  // How this desktop gives Velto its keys, and what to bind where it gives none.
  dictation::DesktopKeysView desktop_keys;
};

// Which keys the key store holds; every flag unknown, with the store's sentence, when it could
// not be asked.
struct KeyFlags {
  ApiKeyFlags api_keys;
  std::optional<bool> own_server;
  std::optional<std::string> failure;
};

// One pass over the four key slots; a store that fails leaves every flag unknown.
KeyFlags read_key_flags(const velto_core::keystore::KeyStore* keys);

// The key store of this run's credential client; null when the run has none.
std::unique_ptr<velto_core::keystore::KeyStore> app_key_store(shell::App& app);

// The route kind the view shows, from the settings and the key flags.
NotesRouteKind view_notes_route(const velto_core::config::AppConfig& config, const KeyFlags& keys);

// Never fails: when the key store cannot be read the key flags are unknown (null) and the
// warning says why. Call without the settings lock.
SettingsView settings_view(shell::App& app, settings::AppState& state);
// The same over a key store the caller already opened.
SettingsView settings_view(shell::App& app, settings::AppState& state, const velto_core::keystore::KeyStore* keys);

// What the interface reads when the key store cannot say which keys are saved.
std::string key_store_warning(std::string_view reason);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::ApiKeyFlags);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::OwnServerView);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::VocabularyView);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::SnippetView);
VELTO_JSON_CODEC(velto_app_lib::settings_commands::SettingsView);

template <>
struct velto_base::json::Codec<velto_app_lib::settings_commands::NotesRouteKind>
    : velto_base::json::EnumCodec<velto_app_lib::settings_commands::NotesRouteKind> {
  using E = velto_app_lib::settings_commands::NotesRouteKind;
  static constexpr std::string_view expecting = "enum NotesRouteKind";
  static constexpr velto_base::json::Name<E> names[] = {
      {"local", E::Local}, {"cloud", E::Cloud}, {"own_server", E::OwnServer}, {"unavailable", E::Unavailable}};
};
