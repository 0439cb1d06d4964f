/*
 * Builds the settings record the interface reads and gives it its JSON shape. settings_view copies
 * the stored config under the settings lock, releases the lock, then adds the live facts: saved
 * keys, the speech model in effect, login state, active bindings and warnings. The key flags are
 * read in one pass and serve both the view and the notes route, so the two cannot disagree. A key
 * store that is missing or fails costs the flags and adds a warning, but a view still comes back.
 * The tables at the end tie members to the JSON names the interface sees.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"

#include "velto_platform/hotkeys/key_codes.hpp"

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::settings_commands {

namespace cfg = velto_core::config;
namespace ks = velto_core::keystore;

// The reason lands in the brackets, as in "(no key store on this computer)". The second sentence
// of the text holds because a key store failure does not stop the view from being built.
std::string key_store_warning(std::string_view reason) {
  return fmt::format("Velto couldn't check which keys are saved ({}). Your settings were read and saved as usual.",
                     reason);
}

// Asks the four slots in turn and stops at the first error. A null store is a normal input and
// gives the same result as a failing one: a failure text and no known flag.
KeyFlags read_key_flags(const ks::KeyStore* keys) {
  KeyFlags flags;
  if (!keys) {
    flags.failure = key_store_warning("no key store on this computer");
    return flags;
  }
  // Answers wait here until all four are in. If the third slot fails, the first two answers are
  // dropped with this array, so flags never goes out half filled.
  std::optional<bool> read[4];
  // The order is tied to the indexes used after the loop: 0 to 2 fill ApiKeyFlags and 3 is the own
  // server. Reordering the slots means changing those lines too.
  const ks::KeyStoreSlot slots[4] = {ks::KeyStoreSlot::Openrouter, ks::KeyStoreSlot::Openai,
                                     ks::KeyStoreSlot::Anthropic, ks::KeyStoreSlot::OwnServer};
  for (int i = 0; i < 4; ++i) {
    auto has = keys->keystore_has_secret(slots[i]);
    if (!has) {
      flags.failure = key_store_warning(has.error().message());
      return flags;
    }
    // A stored false means the store answered that there is no key, which differs from an empty
    // optional, where there is no answer.
    read[i] = *has;
  }
  // Filled by position, so this must follow the declaration order open_router, open_ai, anthropic.
  // All three have the same type, and a swap would still compile.
  flags.api_keys = {read[0], read[1], read[2]};
  flags.own_server = read[3];
  return flags;
}

// The caller owns the returned store. Null comes back when the machine state is not there or
// carries no secrets client, and read_key_flags turns that null into a warning.
std::unique_ptr<ks::KeyStore> app_key_store(shell::App& app) {
  auto platform = app.states().machine.get();
  if (!platform || !platform->secrets) return nullptr;
  return ks::keystore_over(context::kIdentifier, platform->secrets);
}

NotesRouteKind view_notes_route(const cfg::AppConfig& c, const KeyFlags& keys) {
  // The route over the flags already read, so the view asks the key store once.
  const auto route = settings::meeting_notes_route(c, [&keys](cfg::CloudProvider provider) {
    // An unknown flag is handed to the route as unknown, not as "no key". Any provider other than
    // the two named here gets the OpenAI flag, so a new provider needs its own branch.
    return provider == cfg::CloudProvider::OpenRouter  ? keys.api_keys.open_router
           : provider == cfg::CloudProvider::Anthropic ? keys.api_keys.anthropic
                                                       : keys.api_keys.open_ai;
  });
  // There is no default case, so the compiler can warn about a kind that is not handled. Refused
  // breaks out of the switch and ends as Unavailable.
  switch (route.kind) {
    case settings::NotesProviderRoute::Kind::None: return NotesRouteKind::Local;
    case settings::NotesProviderRoute::Kind::Cloud: return NotesRouteKind::Cloud;
    case settings::NotesProviderRoute::Kind::OwnServer: return NotesRouteKind::OwnServer;
    case settings::NotesProviderRoute::Kind::Refused: break;
  }
  return NotesRouteKind::Unavailable;
}

// The unique_ptr keeps the store alive for the whole inner call, which borrows the raw pointer.
// The view holds plain flags, so the store can go once the call returns.
SettingsView settings_view(shell::App& app, settings::AppState& state) {
  auto keys = app_key_store(app);
  return settings_view(app, state, keys.get());
}

SettingsView settings_view(shell::App& app, settings::AppState& state, const ks::KeyStore* keys) {
  // The whole config is copied so that the stored fields below come from one moment. The lock ends
  // with the block, before the key store, the login service and the machine are asked, so a slow
  // answer there does not hold up other users of the settings.
  cfg::AppConfig c;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    c = state.config;
  }
  SettingsView v;
  auto platform = app.states().machine.get();
  // This is the model in effect, worked out from the state and not from the copy c. With no
  // machine state, a default ModelAbsence stands in.
  v.asr_model = dictation::effective_asr_model_id(state, platform ? platform->model_absence : dictation::ModelAbsence{});
  const KeyFlags flags = read_key_flags(keys);
  v.api_keys = flags.api_keys;
  v.own_server_key_set = flags.own_server;
  // Needs both the config copy and the flags, so it has to come after read_key_flags.
  v.meeting_notes_route = view_notes_route(c, flags);

  // The stored wish is only the fallback. If the login service exists and answers, its answer
  // wins: stored true with the service saying false shows false. A missing service or a failed
  // query leaves the stored value.
  v.launch_at_login = c.launch_at_login;
  if (const auto& login = app.services().launch_at_login) {
    if (auto on = login->is_enabled()) v.launch_at_login = *on;
  }
  const auto active = dictation::active_keys(app);
  v.markdown_binding_active = active.markdown;
  v.hold_to_talk_binding_active = active.hold_to_talk;
  v.repaste_binding_active = active.repaste;
  v.config_warning = settings::config_warning_text(state);
  // There is one warning field for two sources, and the config's own warning goes first. When both
  // exist, the key store's text is not shown, but its failure can still be seen in the unknown key
  // flags.
  if (!v.config_warning && flags.failure) v.config_warning = flags.failure;
  if (auto warnings = app.states().dictation_warnings.get()) {
    v.push_to_talk_warning = warnings->shown_push_to_talk_warning();
  }
  v.history_store_warning = app.states().services->history_warning.text();

  // Shortcuts as the user reads and types them; the file keeps its own form.
  namespace hk = velto_platform::hotkeys;
  v.dictate_shortcut = hk::shortcut_display_text(c.dictate_shortcut);
  v.markdown_enabled = c.markdown_enabled;
  v.markdown_shortcut = hk::shortcut_display_text(c.markdown_shortcut);
  v.hold_to_talk_key = c.hold_to_talk_key;
  // With no repaste shortcut stored the field stays empty, so the interface can tell "none set"
  // from a shortcut text.
  if (c.repaste_shortcut) v.repaste_shortcut = hk::shortcut_display_text(*c.repaste_shortcut);
  v.vad_auto_stop_enabled = c.vad_auto_stop_enabled;
  v.cleanup_custom_prompt = c.cleanup_custom_prompt;
  v.cleanup_vocabulary = c.cleanup_vocabulary;
  v.cleanup_primary_provider = c.cleanup_primary_provider;
  v.cleanup_primary_model = c.cleanup_primary_model;
  v.paste_combo = c.paste_combo;
  v.telemetry_enabled = c.telemetry_enabled;
  // Says whether there is an endpoint to send to, whatever telemetry_enabled holds. Both can
  // differ: enabled may be true while this is false.
  v.telemetry_available = !velto_core::config::effective_telemetry_endpoint(c.telemetry_endpoint).empty();
  v.asr_idle_unload_minutes = c.asr_idle_unload_minutes;
  v.cleanup_mode = c.cleanup_mode;
  v.vocabulary.reserve(c.vocabulary.size());
  for (const auto& e : c.vocabulary) v.vocabulary.push_back({e.spoken, e.written});
  v.snippets.reserve(c.snippets.size());
  for (const auto& s : c.snippets) v.snippets.push_back({s.trigger, s.expansion});
  v.meeting_shortcut = hk::shortcut_display_text(c.meeting_shortcut);
  v.user_name = c.user_name;
  v.meeting_audio_retention = c.meeting_audio_retention;
  v.meeting_remember_voices = c.meeting_remember_voices;
  // The interface offers no write access: a stored one shows as read access.
  v.meeting_assistant_access = c.meeting_assistant_access == cfg::MeetingAssistantAccess::ReadWrite
                                   ? cfg::MeetingAssistantAccess::ReadOnly
                                   : c.meeting_assistant_access;
  v.meeting_assistant_transcripts = c.meeting_assistant_transcripts;
  // An empty own_server means none is configured. own_server_key_set is filled apart from it, so a
  // saved key can show even when no server is stored.
  if (c.own_server) v.own_server = OwnServerView{c.own_server->base_url, c.own_server->model, c.own_server->context_tokens};
  v.meeting_notes_use_cleanup_provider = c.meeting_notes_use_cleanup_provider;
  v.cleanup_primary_context_tokens = c.cleanup_primary_context_tokens;
  v.show_in_dock_while_open = c.show_in_dock_while_open;
  v.home_stats_visible = c.home_stats_visible;
  v.home_intro_dismissed = c.home_intro_dismissed;
  v.calendar_prompts = c.calendar_prompts;
  // Looping over providers on the outside fixes the order of the result and lists a provider once
  // at most, however many accounts it has. Accounts Apple, Google, Google give Google, Apple.
  for (auto provider : {cfg::CalendarProvider::Google, cfg::CalendarProvider::Microsoft, cfg::CalendarProvider::Apple}) {
    for (const auto& account : c.calendar_accounts) {
      if (account.provider == provider) {
        v.calendar_connected.push_back(provider);
        break;
      }
    }
  }
  v.calendar_muted_series_count = c.calendar_muted_series.size();
  v.desktop_keys = dictation::desktop_keys_view(app);
  return v;
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace json = velto_base::json;
namespace sc = velto_app_lib::settings_commands;
using json::req;

// The strings in this and the following tables are the names the interface reads. Renaming a C++
// member is a local change, while renaming a string changes the JSON.
constexpr auto kApiKeyFlags = json::Fields{req("openRouter", &sc::ApiKeyFlags::open_router),
                                           req("openAi", &sc::ApiKeyFlags::open_ai),
                                           req("anthropic", &sc::ApiKeyFlags::anthropic)};
constexpr auto kOwnServerView = json::Fields{req("baseUrl", &sc::OwnServerView::base_url),
                                             req("model", &sc::OwnServerView::model),
                                             req("contextTokens", &sc::OwnServerView::context_tokens)};
constexpr auto kVocabularyView =
    json::Fields{req("spoken", &sc::VocabularyView::spoken), req("written", &sc::VocabularyView::written)};
constexpr auto kSnippetView =
    json::Fields{req("trigger", &sc::SnippetView::trigger), req("expansion", &sc::SnippetView::expansion)};
using V = sc::SettingsView;
// The size check below counts the rows of this table, not the members of SettingsView. A member
// added without a row still compiles, so add the row by hand and raise the count with it.
// dictationsKept carries the member's default of 20, since settings_view does not assign it.
constexpr auto kSettingsView = json::Fields{
    req("launchAtLogin", &V::launch_at_login),
    req("apiKeys", &V::api_keys),
    req("dictateShortcut", &V::dictate_shortcut),
    req("markdownEnabled", &V::markdown_enabled),
    req("markdownShortcut", &V::markdown_shortcut),
    req("markdownBindingActive", &V::markdown_binding_active),
    req("holdToTalkKey", &V::hold_to_talk_key),
    req("holdToTalkBindingActive", &V::hold_to_talk_binding_active),
    req("repasteShortcut", &V::repaste_shortcut),
    req("repasteBindingActive", &V::repaste_binding_active),
    req("vadAutoStopEnabled", &V::vad_auto_stop_enabled),
    req("configWarning", &V::config_warning),
    req("pushToTalkWarning", &V::push_to_talk_warning),
    req("historyStoreWarning", &V::history_store_warning),
    req("cleanupCustomPrompt", &V::cleanup_custom_prompt),
    req("cleanupVocabulary", &V::cleanup_vocabulary),
    req("cleanupPrimaryProvider", &V::cleanup_primary_provider),
    req("cleanupPrimaryModel", &V::cleanup_primary_model),
    req("asrModel", &V::asr_model),
    req("pasteCombo", &V::paste_combo),
    req("telemetryEnabled", &V::telemetry_enabled),
    req("telemetryAvailable", &V::telemetry_available),
    req("asrIdleUnloadMinutes", &V::asr_idle_unload_minutes),
    req("cleanupMode", &V::cleanup_mode),
    req("vocabulary", &V::vocabulary),
    req("snippets", &V::snippets),
    req("meetingShortcut", &V::meeting_shortcut),
    req("userName", &V::user_name),
    req("meetingAudioRetention", &V::meeting_audio_retention),
    req("meetingRememberVoices", &V::meeting_remember_voices),
    req("meetingAssistantAccess", &V::meeting_assistant_access),
    req("meetingAssistantTranscripts", &V::meeting_assistant_transcripts),
    req("ownServer", &V::own_server),
    req("ownServerKeySet", &V::own_server_key_set),
    req("meetingNotesUseCleanupProvider", &V::meeting_notes_use_cleanup_provider),
    req("cleanupPrimaryContextTokens", &V::cleanup_primary_context_tokens),
    req("meetingNotesRoute", &V::meeting_notes_route),
    req("dictationsKept", &V::dictations_kept),
    req("showInDockWhileOpen", &V::show_in_dock_while_open),
    req("homeStatsVisible", &V::home_stats_visible),
    req("homeIntroDismissed", &V::home_intro_dismissed),
    req("calendarPrompts", &V::calendar_prompts),
    req("calendarConnected", &V::calendar_connected),
    req("calendarMutedSeriesCount", &V::calendar_muted_series_count),
    req("desktopKeys", &V::desktop_keys),
};
// The settings record's 43 keys, whether the build can send usage figures at all, and what the
// desktop's keys can do.
static_assert(decltype(kSettingsView)::size == 45);
}  // namespace

// These stand at global scope, outside the unnamed namespace, to match the codec declarations at
// the end of the header. They bind those declarations to the tables above.
VELTO_JSON_RECORD(velto_app_lib::settings_commands::ApiKeyFlags, "struct ApiKeys", kApiKeyFlags)
VELTO_JSON_RECORD(velto_app_lib::settings_commands::OwnServerView, "struct OwnServerView", kOwnServerView)
VELTO_JSON_RECORD(velto_app_lib::settings_commands::VocabularyView, "struct VocabularyView", kVocabularyView)
VELTO_JSON_RECORD(velto_app_lib::settings_commands::SnippetView, "struct SnippetView", kSnippetView)
VELTO_JSON_RECORD(velto_app_lib::settings_commands::SettingsView, "struct SettingsView", kSettingsView)
