/*
 * Works out what in the app needs the user and announces it when that list changes.
 * gather_attention_facts copies facts from the app's states and sources, and build_attention_items
 * turns them into an ordered list without touching the app. compute_attention_items runs both
 * under one lock, keeps the result, and updates the tray and emits an event only if the list
 * differs from the last. Each refresh request takes a number from a counter, so one background run
 * can answer all the requests made before it started gathering. Reading the list through the
 * command always computes it afresh.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/attention/attention.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"

// The JSON name of each kind. A new kind needs a row here as well as a place in
// build_attention_items. The specialisation has to come before the first use of the codec, so it
// stands ahead of the record at the end.
template <>
struct velto_base::json::Codec<velto_app_lib::attention::AttentionKind>
    : velto_base::json::EnumCodec<velto_app_lib::attention::AttentionKind> {
  using E = velto_app_lib::attention::AttentionKind;
  static constexpr std::string_view expecting = "enum AttentionKind";
  static constexpr velto_base::json::Name<E> names[] = {
      {"microphone_blocked", E::MicrophoneBlocked},
      {"no_microphone", E::NoMicrophone},
      {"try_first_dictation", E::TryFirstDictation},
      {"accessibility_off", E::AccessibilityOff},
      {"paste_check", E::PasteCheck},
      {"hold_key_inactive", E::HoldKeyInactive},
      {"config_warning", E::ConfigWarning},
      {"included_model_fetching", E::IncludedModelFetching},
      {"included_model_failed", E::IncludedModelFailed},
      {"assistant_needs_repair", E::AssistantNeedsRepair},
      {"calendar_reconnect", E::CalendarReconnect},
      {"meeting_notes_blocked", E::MeetingNotesBlocked},
      {"dictation_model_missing", E::DictationModelMissing},
  };
};

// What pressing an item's button does. This is sent apart from the button's label, so the wording
// can change without changing the behaviour.
template <>
struct velto_base::json::Codec<velto_app_lib::attention::AttentionActionKind>
    : velto_base::json::EnumCodec<velto_app_lib::attention::AttentionActionKind> {
  using E = velto_app_lib::attention::AttentionActionKind;
  static constexpr std::string_view expecting = "enum AttentionActionKind";
  static constexpr velto_base::json::Name<E> names[] = {
      {"navigate", E::Navigate},
      {"retry_downloads", E::RetryDownloads},
      {"dismiss_config_warning", E::DismissConfigWarning},
      {"open_paste_check", E::OpenPasteCheck},
      {"open_setup_at_try", E::OpenSetupAtTry},
  };
};

namespace velto_app_lib::attention {

namespace {

namespace json = velto_base::json;

// Some JSON keys differ from their members: short_text is sent as "short" and action_kind as
// "actionKind".
constexpr auto kAttentionItem = json::Fields{
    json::req("kind", &AttentionItem::kind),
    json::req("sentence", &AttentionItem::sentence),
    json::req("short", &AttentionItem::short_text),
    json::req("action", &AttentionItem::action),
    json::req("actionKind", &AttentionItem::action_kind),
    json::req("page", &AttentionItem::page),
    json::req("target", &AttentionItem::target),
    json::req("notice", &AttentionItem::notice),
};

// Kinds not listed simply open the item's page. Because of the default, a new kind gets that
// behaviour without a compiler warning.
AttentionActionKind action_kind_of(AttentionKind kind) {
  switch (kind) {
    case AttentionKind::TryFirstDictation: return AttentionActionKind::OpenSetupAtTry;
    case AttentionKind::PasteCheck: return AttentionActionKind::OpenPasteCheck;
    case AttentionKind::ConfigWarning: return AttentionActionKind::DismissConfigWarning;
    case AttentionKind::IncludedModelFailed: return AttentionActionKind::RetryDownloads;
    default: return AttentionActionKind::Navigate;
  }
}

// The label shown while a model is fetched, and the target on the models page. Both speech roles
// share the target "speech". The strings are literals, so the pointers stay valid after the
// return.
std::pair<const char*, const char*> role_label_target(DownloadRole role) {
  switch (role) {
    case DownloadRole::Dictation: return {"Getting the dictation model", "speech"};
    case DownloadRole::MeetingSpeech: return {"Getting the meeting speech model", "speech"};
    case DownloadRole::Cleanup: return {"Getting the cleanup model", "cleanup"};
    case DownloadRole::MeetingNotes: return {"Getting the notes model", "meetings"};
  }
  return {"", ""};
}

// An id not listed here is shown as it is, so a new client still gets a readable sentence.
std::string client_display_name(std::string_view id) {
  if (id == "claude_desktop") return "Claude Desktop";
  if (id == "claude_code") return "Claude Code";
  if (id == "codex") return "Codex";
  if (id == "cursor") return "Cursor";
  if (id == "vs_code") return "VS Code";
  return std::string(id);
}

// The name goes into sentences, and the id into targets such as "calendar-google".
std::pair<const char*, const char*> provider_name_id(CalendarProvider p) {
  switch (p) {
    case CalendarProvider::Google: return {"Google", "google"};
    case CalendarProvider::Microsoft: return {"Microsoft", "microsoft"};
    case CalendarProvider::Apple: return {"Apple Calendar", "apple"};
  }
  return {"", ""};
}

}  // namespace

// Two fields follow from the kind, so callers cannot set them at odds with it: the action kind,
// and notice, which is false only for a model being fetched. That keeps progress from being put in
// the tray as something that needs the user.
AttentionItem attention_item_new(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                                 AppPage page, std::optional<std::string> target) {
  return AttentionItem{kind,  std::move(sentence), std::move(short_text), std::move(action), action_kind_of(kind),
                       page,  std::move(target),   kind != AttentionKind::IncludedModelFetching};
}

// The result depends on the facts alone. The order of the blocks is the order of the list, and it
// matters beyond display: the tray takes the first item with notice set, so an earlier block wins
// over a later one. Each kind appears at most once.
std::vector<AttentionItem> build_attention_items(const AttentionFacts& f) {
  using K = AttentionKind;
  std::vector<AttentionItem> out;
  if (f.microphone_access == MicrophoneAccess::Denied || f.microphone_access == MicrophoneAccess::Restricted) {
    out.push_back(attention_item_new(K::MicrophoneBlocked, "Microphone is off, so Velto can't hear you.", "Microphone is off",
                                     "Fix", AppPage::SettingsDevices, std::nullopt));
  }
  if (f.no_capture_device) {
    out.push_back(attention_item_new(K::NoMicrophone, "No microphone found.", "No microphone found.", "Devices",
                                     AppPage::SettingsDevices, std::nullopt));
  }
  // A dictation model this build cannot fetch and nobody placed: trying a dictation would only
  // be refused, so Home says what is missing instead.
  const bool no_dictation_model = std::ranges::any_of(f.downloads, [](const IncludedDownloadFact& d) {
    return d.role == DownloadRole::Dictation && d.fetch == DownloadFetch::Unavailable;
  });
  // While the model is still being fetched, the prompt to try a dictation stays. If the fetch
  // failed, neither item is added here, and the block for failed downloads further down reports
  // it.
  if (no_dictation_model) {
    out.push_back(attention_item_new(K::DictationModelMissing,
                                     "Velto can't dictate: this build can't download its speech model. Add its files "
                                     "from a folder in Models.",
                                     "The speech model is missing", "Models", AppPage::SettingsModels, "speech"));
  } else if (f.first_dictation_pending && std::ranges::none_of(f.downloads, [](const IncludedDownloadFact& d) {
               // A dictation model that failed to come: trying would only be refused.
               return d.role == DownloadRole::Dictation && d.fetch == DownloadFetch::Failed;
             })) {
    out.push_back(attention_item_new(K::TryFirstDictation, "Try your first dictation.", "Try your first dictation",
                                     "Try dictation", AppPage::Home, std::nullopt));
  }
  using velto_core::trace::ClipboardFallbackCause;
  // With accessibility off, this item already explains why text lands on the clipboard, so the
  // paste check is left out. With it on, only a failed keystroke or a timeout leads to the check;
  // other causes add nothing.
  if (!f.accessibility_on) {
    out.push_back(attention_item_new(K::AccessibilityOff, "Accessibility is off, so text goes to the clipboard.",
                                     "Accessibility is off", "Fix", AppPage::SettingsDevices, std::nullopt));
  } else if (f.paste_fallback == ClipboardFallbackCause::PasteKeystrokeFailed || f.paste_fallback == ClipboardFallbackCause::TimedOut) {
    out.push_back(attention_item_new(K::PasteCheck, "Your last dictation went to the clipboard.",
                                     "Your last dictation went to the clipboard", "Check pasting", AppPage::Home, std::nullopt));
  }
  // The sentence comes ready from the source. With accessibility on, the button leads to the
  // "hold" setting; with it off, it leads to the devices page, the same one the accessibility item
  // opens.
  if (f.push_to_talk_warning) {
    out.push_back(attention_item_new(K::HoldKeyInactive, *f.push_to_talk_warning, "A dictation key isn't working", "Fix",
                                     f.accessibility_on ? AppPage::DictationSettings : AppPage::SettingsDevices,
                                     f.accessibility_on ? std::optional<std::string>("hold") : std::nullopt));
  }
  if (f.settings_warning) {
    out.push_back(attention_item_new(K::ConfigWarning, *f.settings_warning, "Settings had a problem", "Got it", AppPage::Home,
                                     std::nullopt));
  }
  // Only the first download in progress is shown, so several at once still make a single item.
  for (const auto& d : f.downloads) {
    if (d.fetch != DownloadFetch::Fetching) continue;
    auto [label, target] = role_label_target(d.role);
    // At 42 percent this reads "Getting the dictation model · 42%"; a percentage over 100 is shown
    // as 100, and an unknown one as an ellipsis. The same text serves as the short one, so each
    // change of the shown number makes a changed list and is announced.
    std::string sentence =
        fmt::format("{} \u00B7 {}", label, d.percent ? fmt::format("{}%", std::min<int>(*d.percent, 100)) : std::string("\u2026"));
    out.push_back(attention_item_new(K::IncludedModelFetching, sentence, sentence, "Models", AppPage::SettingsModels, target));
    break;
  }
  // A loop of its own, so that one model being fetched and another that failed can both be listed.
  // Again only the first match counts.
  for (const auto& d : f.downloads) {
    if (d.fetch != DownloadFetch::Failed) continue;
    // Files read from a folder are not downloaded, so the wording differs. The kind is the same,
    // and with it the retry action behind both buttons.
    if (d.from_folder) {
      out.push_back(attention_item_new(K::IncludedModelFailed, "A speech model isn't in the folder Velto reads it from.",
                                       "A speech model is missing", "Look again", AppPage::SettingsModels,
                                       role_label_target(d.role).second));
    } else {
      out.push_back(attention_item_new(K::IncludedModelFailed, "A model didn't download.", "A model didn't download.", "Try again",
                                       AppPage::SettingsModels, role_label_target(d.role).second));
    }
    break;
  }
  if (!f.repairs.empty()) {
    const auto& [client, problem] = f.repairs.front();
    std::string sentence, action, target;
    // With several repairs the button goes to the first client, without a suffix that names a fix.
    // Two repairs led by codex give "2 assistants can't reach Velto." and the target
    // "connect-codex"; a single stale one gives "connect-codex:repair".
    if (f.repairs.size() > 1) {
      sentence = fmt::format("{} assistants can't reach Velto.", f.repairs.size());
      action = "Fix";
      target = "connect-" + client;
    } else if (problem == RepairProblem::Stale) {
      sentence = fmt::format("{} is set to start an old copy of Velto.", client_display_name(client));
      action = "Repair";
      target = "connect-" + client + ":repair";
    } else {
      sentence = fmt::format("{} no longer lists Velto.", client_display_name(client));
      action = "Reconnect";
      target = "connect-" + client + ":reconnect";
    }
    out.push_back(attention_item_new(K::AssistantNeedsRepair, sentence, "An assistant can't reach Velto", action,
                                     AppPage::MeetingsSettings, target));
  }
  // Every state other than NeedsAdmin reads as a need to sign in again, so the source should list
  // only calendars that want something from the user.
  if (!f.calendar.empty()) {
    const auto& [provider, state] = f.calendar.front();
    auto [name, id] = provider_name_id(provider);
    std::string sentence, action, target;
    // As with the assistants, several calendars share one item that points at the first. Only a
    // single calendar to be signed in to again gets the ":reconnect" suffix; waiting for an
    // administrator opens the plain entry.
    if (f.calendar.size() > 1) {
      sentence = fmt::format("{} calendars need you.", f.calendar.size());
      action = "Fix";
      target = fmt::format("calendar-{}", id);
    } else if (state == CalendarConnect::NeedsAdmin) {
      sentence = fmt::format("Your organisation has to approve Velto for {}.", name);
      action = "Integrations";
      target = fmt::format("calendar-{}", id);
    } else {
      sentence = fmt::format("Sign in to {} again to keep reading your calendar.", name);
      action = "Reconnect";
      target = fmt::format("calendar-{}:reconnect", id);
    }
    out.push_back(attention_item_new(K::CalendarReconnect, sentence, "A calendar needs you", action,
                                     AppPage::SettingsIntegrations, target));
  }
  if (f.notes_blocked) {
    // The source supplies both the sentence and the page, and the button's label follows from the
    // page.
    const auto& [sentence, page] = *f.notes_blocked;
    out.push_back(attention_item_new(K::MeetingNotesBlocked, sentence, "Meeting notes can't be written",
                                     page == AppPage::SettingsModels ? "Models" : "Meeting settings", page, std::nullopt));
  }
  return out;
}

// A state that is absent or a source that is not set leaves its fact at the default. Each lock is
// held just long enough to copy from its own state, and no two of them are held together here.
// compute_attention_items calls this with the attention lock held, so a source must not call back
// into it.
AttentionFacts gather_attention_facts(shell::App& app) {
  AttentionFacts f;
  auto state = app.states().attention;
  const AttentionSources* sources = state ? &state->sources : nullptr;
  if (sources && sources->no_capture_device) f.no_capture_device = sources->no_capture_device();
  bool assistant_on = false;
  if (auto settings = app.states().settings) {
    {
      velto_base::sync::LockGuard lock(settings->settings_lock);
      f.first_dictation_pending = settings->config.first_dictation_pending;
      assistant_on = settings->config.meeting_assistant_access != velto_core::config::MeetingAssistantAccess::Off;
    }
    // Called after the block above has released settings_lock, as it is handed the whole settings
    // state.
    f.settings_warning = settings::config_warning_text(*settings);
  }
  if (auto paste = app.states().paste_check) {
    velto_base::sync::LockGuard lock(paste->lock);
    f.paste_fallback = paste->last_cause;
  }
  if (sources && sources->push_to_talk_warning) f.push_to_talk_warning = sources->push_to_talk_warning();
  if (sources && sources->downloads) f.downloads = sources->downloads();
  // Repairs are left out while assistant access is off, so a connection that is not in use raises
  // no item.
  if (auto assistant = app.states().assistant; assistant && assistant_on) {
    velto_base::sync::LockGuard lock(assistant->repairs_lock);
    for (const auto& [client, problem] : assistant->repairs) {
      // Any text other than "stale" counts as missing.
      f.repairs.emplace_back(client, problem == "stale" ? RepairProblem::Stale : RepairProblem::Missing);
    }
  }
  if (sources && sources->calendar) f.calendar = sources->calendar();
  if (sources && sources->notes_blocked) f.notes_blocked = sources->notes_blocked();
  return f;
}

// The lock is held from the cache check to the event, so runs follow one another and changes are
// announced in the order they were found. Suppose requests 5, 6 and 7 are waiting: the run for 5
// reads the counter as 7 and stores that, and the runs for 6 and 7 then return the cached list.
std::vector<AttentionItem> compute_attention_items(shell::App& app, bool allow_cache, std::uint64_t generation) {
  auto state = app.states().attention;
  if (!state) return {};
  velto_base::sync::LockGuard lock(state->lock);
  if (allow_cache && state->cached_generation >= generation) return state->cached;
  // Read before the facts are gathered. A request that arrives during the gathering has a higher
  // number, so its own run computes again. Read afterwards, the counter would mark that request as
  // answered with facts that may predate it.
  const std::uint64_t r = state->requested.load();
  auto items = build_attention_items(gather_attention_facts(app));
  state->cached_generation = r;
  // The generation was stored just before, so an unchanged list still answers the waiting
  // requests, but the tray and the event are skipped.
  if (items == state->cached) return items;
  state->cached = items;
  std::optional<std::pair<std::string, AppPage>> needs_you;
  std::optional<std::pair<std::string, AppPage>> fetching;
  // The tray gets at most one text of each sort, the first in list order. Either is left empty if
  // no item fits, and the update is posted all the same.
  for (const auto& i : items) {
    if (i.notice && !needs_you) needs_you = std::pair(i.short_text, i.page);
    if (i.kind == AttentionKind::IncludedModelFetching && !fetching) fetching = std::pair(i.short_text, i.page);
  }
  tray::post_attention_tray_update(app, std::move(needs_you), std::move(fetching));
  (void)shell::emit(app, shell::events::kAttentionChanged, items);
  return items;
}

// Change the facts first and call this afterwards, or the run may gather the old ones. fetch_add
// returns the previous value, so adding 1 gives this request's own number. The task keeps a
// reference to the app, which must outlive it.
void refresh_attention(shell::App& app) {
  auto state = app.states().attention;
  if (!state) return;
  const std::uint64_t g = state->requested.fetch_add(1) + 1;
  app.runtime().spawn_blocking("attention", [&app, g] { (void)compute_attention_items(app, true, g); });
}

// Settings feed several of the facts, among them the pending first dictation and the assistant
// access, so a change of settings also asks for a new list.
void emit_settings_changed(shell::App& app) {
  (void)shell::emit(app, shell::events::kSettingsChanged, {});
  refresh_attention(app);
}

void register_attention_commands(commands::Registry& registry) {
  registry.add<std::vector<AttentionItem>>("get_attention_items",
                                          [](shell::App& app) -> std::expected<std::vector<AttentionItem>, std::string> {
                                            auto state = app.states().attention;
                                            const std::uint64_t g = state ? state->requested.load() : 0;
                                            // With the cache not allowed, the generation is not
                                            // compared and the facts are gathered on each call. If
                                            // they give a different list, this call also updates
                                            // the tray and emits the event. Without an attention
                                            // state the answer is an empty list.
                                            return compute_attention_items(app, false, g);
                                          });
}

}  // namespace velto_app_lib::attention

VELTO_JSON_RECORD(velto_app_lib::attention::AttentionItem, "struct AttentionItem", velto_app_lib::attention::kAttentionItem)
