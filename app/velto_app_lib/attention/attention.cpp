#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/attention/attention.hpp"

#include <fmt/format.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::attention {

namespace {

constexpr std::string_view kKindNames[] = {"microphone_blocked",      "no_microphone",          "try_first_dictation",
                                           "accessibility_off",       "paste_check",            "hold_key_inactive",
                                           "config_warning",          "included_model_fetching", "included_model_failed",
                                           "assistant_needs_repair", "calendar_reconnect",     "meeting_notes_blocked"};
constexpr std::string_view kActionNames[] = {"navigate", "retry_downloads", "dismiss_config_warning", "open_paste_check",
                                             "open_setup_at_try"};

AttentionActionKind action_kind_of(AttentionKind kind) {
  switch (kind) {
    case AttentionKind::TryFirstDictation: return AttentionActionKind::OpenSetupAtTry;
    case AttentionKind::PasteCheck: return AttentionActionKind::OpenPasteCheck;
    case AttentionKind::ConfigWarning: return AttentionActionKind::DismissConfigWarning;
    case AttentionKind::IncludedModelFailed: return AttentionActionKind::RetryDownloads;
    default: return AttentionActionKind::Navigate;
  }
}

std::pair<const char*, const char*> role_label_target(DownloadRole role) {
  switch (role) {
    case DownloadRole::Dictation: return {"Getting the dictation model", "speech"};
    case DownloadRole::MeetingSpeech: return {"Getting the meeting speech model", "speech"};
    case DownloadRole::Cleanup: return {"Getting the cleanup model", "cleanup"};
    case DownloadRole::MeetingNotes: return {"Getting the notes model", "meetings"};
  }
  return {"", ""};
}

std::string client_display_name(std::string_view id) {
  if (id == "claude_desktop") return "Claude Desktop";
  if (id == "claude_code") return "Claude Code";
  if (id == "codex") return "Codex";
  if (id == "cursor") return "Cursor";
  if (id == "vs_code") return "VS Code";
  return std::string(id);
}

std::pair<const char*, const char*> provider_name_id(CalendarProvider p) {
  switch (p) {
    case CalendarProvider::Google: return {"Google", "google"};
    case CalendarProvider::Microsoft: return {"Microsoft", "microsoft"};
    case CalendarProvider::Apple: return {"Apple Calendar", "apple"};
  }
  return {"", ""};
}

}  // namespace

AttentionItem attention_item_new(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                                 AppPage page, std::optional<std::string> target) {
  return AttentionItem{kind,  std::move(sentence), std::move(short_text), std::move(action), action_kind_of(kind),
                       page,  std::move(target),   kind != AttentionKind::IncludedModelFetching};
}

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
  if (f.first_dictation_pending) {
    out.push_back(attention_item_new(K::TryFirstDictation, "Try your first dictation.", "Try your first dictation",
                                     "Try dictation", AppPage::Home, std::nullopt));
  }
  using velto_core::trace::ClipboardFallbackCause;
  if (!f.accessibility_on) {
    out.push_back(attention_item_new(K::AccessibilityOff, "Accessibility is off, so text goes to the clipboard.",
                                     "Accessibility is off", "Fix", AppPage::SettingsDevices, std::nullopt));
  } else if (f.paste_fallback == ClipboardFallbackCause::PasteKeystrokeFailed || f.paste_fallback == ClipboardFallbackCause::TimedOut) {
    out.push_back(attention_item_new(K::PasteCheck, "Your last dictation went to the clipboard.",
                                     "Your last dictation went to the clipboard", "Check pasting", AppPage::Home, std::nullopt));
  }
  if (f.push_to_talk_warning) {
    out.push_back(attention_item_new(K::HoldKeyInactive, *f.push_to_talk_warning, "A dictation key isn't working", "Fix",
                                     f.accessibility_on ? AppPage::DictationSettings : AppPage::SettingsDevices,
                                     f.accessibility_on ? std::optional<std::string>("hold") : std::nullopt));
  }
  if (f.settings_warning) {
    out.push_back(attention_item_new(K::ConfigWarning, *f.settings_warning, "Settings had a problem", "Got it", AppPage::Home,
                                     std::nullopt));
  }
  for (const auto& d : f.downloads) {
    if (d.fetch != DownloadFetch::Fetching) continue;
    auto [label, target] = role_label_target(d.role);
    std::string sentence =
        fmt::format("{} \u00B7 {}", label, d.percent ? fmt::format("{}%", std::min<int>(*d.percent, 100)) : std::string("\u2026"));
    out.push_back(attention_item_new(K::IncludedModelFetching, sentence, sentence, "Models", AppPage::SettingsModels, target));
    break;
  }
  for (const auto& d : f.downloads) {
    if (d.fetch != DownloadFetch::Failed) continue;
    out.push_back(attention_item_new(K::IncludedModelFailed, "A model didn't download.", "A model didn't download.", "Try again",
                                     AppPage::SettingsModels, role_label_target(d.role).second));
    break;
  }
  if (!f.repairs.empty()) {
    const auto& [client, problem] = f.repairs.front();
    std::string sentence, action, target;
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
  if (!f.calendar.empty()) {
    const auto& [provider, state] = f.calendar.front();
    auto [name, id] = provider_name_id(provider);
    std::string sentence, action, target;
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
    const auto& [sentence, page] = *f.notes_blocked;
    out.push_back(attention_item_new(K::MeetingNotesBlocked, sentence, "Meeting notes can't be written",
                                     page == AppPage::SettingsModels ? "Models" : "Meeting settings", page, std::nullopt));
  }
  return out;
}

void write_attention_item(velto_base::json::Writer& w, const AttentionItem& i) {
  w.begin_object();
  w.key("kind");
  w.string(kKindNames[static_cast<std::size_t>(i.kind)]);
  w.key("sentence");
  w.string(i.sentence);
  w.key("short");
  w.string(i.short_text);
  w.key("action");
  w.string(i.action);
  w.key("actionKind");
  w.string(kActionNames[static_cast<std::size_t>(i.action_kind)]);
  w.key("page");
  w.string(window_lifecycle::app_page_name(i.page));
  w.key("target");
  if (i.target) {
    w.string(*i.target);
  } else {
    w.null();
  }
  w.key("notice");
  w.boolean(i.notice);
  w.end_object();
}

std::string write_attention_items(const std::vector<AttentionItem>& items) {
  velto_base::json::Writer w;
  w.begin_array();
  for (const auto& i : items) write_attention_item(w, i);
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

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
    f.settings_warning = settings::config_warning_text(*settings);
  }
  if (auto paste = app.states().paste_check) {
    velto_base::sync::LockGuard lock(paste->lock);
    f.paste_fallback = paste->last_cause;
  }
  if (sources && sources->push_to_talk_warning) f.push_to_talk_warning = sources->push_to_talk_warning();
  if (sources && sources->downloads) f.downloads = sources->downloads();
  if (auto assistant = app.states().assistant; assistant && assistant_on) {
    velto_base::sync::LockGuard lock(assistant->repairs_lock);
    for (const auto& [client, problem] : assistant->repairs) {
      f.repairs.emplace_back(client, problem == "stale" ? RepairProblem::Stale : RepairProblem::Missing);
    }
  }
  if (sources && sources->calendar) f.calendar = sources->calendar();
  if (sources && sources->notes_blocked) f.notes_blocked = sources->notes_blocked();
  return f;
}

std::vector<AttentionItem> compute_attention_items(shell::App& app, bool allow_cache, std::uint64_t generation) {
  auto state = app.states().attention;
  if (!state) return {};
  velto_base::sync::LockGuard lock(state->lock);
  if (allow_cache && state->cached_generation >= generation) return state->cached;
  const std::uint64_t r = state->requested.load();
  auto items = build_attention_items(gather_attention_facts(app));
  state->cached_generation = r;
  if (items == state->cached) return items;
  state->cached = items;
  std::optional<std::pair<std::string, AppPage>> needs_you;
  std::optional<std::pair<std::string, AppPage>> fetching;
  for (const auto& i : items) {
    if (i.notice && !needs_you) needs_you = std::pair(i.short_text, i.page);
    if (i.kind == AttentionKind::IncludedModelFetching && !fetching) fetching = std::pair(i.short_text, i.page);
  }
  tray::post_attention_tray_update(app, std::move(needs_you), std::move(fetching));
  app.emit("attention-changed", write_attention_items(items));
  return items;
}

void refresh_attention(shell::App& app) {
  auto state = app.states().attention;
  if (!state) return;
  const std::uint64_t g = state->requested.fetch_add(1) + 1;
  app.runtime().spawn_blocking("attention", [&app, g] { (void)compute_attention_items(app, true, g); });
}

void emit_settings_changed(shell::App& app) {
  app.emit("settings-changed", "null");
  refresh_attention(app);
}

namespace {
struct AttentionReply {
  std::string json;
};
}  // namespace

}  // namespace velto_app_lib::attention

template <>
struct velto_base::json::Codec<velto_app_lib::attention::AttentionReply> {
  static void write(Writer& w, const velto_app_lib::attention::AttentionReply& r) { w.raw(r.json); }
};

namespace velto_app_lib::attention {

void register_attention_commands(commands::Registry& registry) {
  registry.add<AttentionReply>("get_attention_items", [](shell::App& app) -> std::expected<AttentionReply, std::string> {
    auto state = app.states().attention;
    const std::uint64_t g = state ? state->requested.load() : 0;
    return AttentionReply{write_attention_items(compute_attention_items(app, false, g))};
  });
}

}  // namespace velto_app_lib::attention
