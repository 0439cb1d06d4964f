/*
 * Registers the commands that read and change the settings, most of which answer with a fresh
 * settings view. A handler checks its arguments first, then edits a copy of the config that is
 * saved as a whole, so a refused change leaves the settings as they were. Plain preferences go
 * through write_and_view; changes that can move the notes' language-model route go through
 * with_route_announcement, which compares the route before and after. The assistant access,
 * telemetry and launch-at-login switches spell out their own steps, because something beside the
 * config has to follow the saved value.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/model_folder_commands.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"

#include "velto_app_lib/settings_commands/own_server_check.hpp"
#include "velto_app_lib/settings_commands/prompt_preview.hpp"
#include "velto_app_lib/settings_commands/remove_all_data_command.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/asr_model_commands.hpp"
#include "velto_app_lib/settings_commands/bundle_commands.hpp"
#include "velto_app_lib/settings_commands/device_commands.hpp"
#include "velto_app_lib/settings_commands/local_model_commands.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_app_lib/settings_commands/notes_switch.hpp"
#include "velto_app_lib/settings_commands/own_server_settings.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/settings_commands/recording_commands.hpp"
#include "velto_app_lib/settings_commands/setup_commands.hpp"
#include "velto_app_lib/settings_commands/shortcut_commands.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/cap_name.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/normalize/snippets.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace cfg = velto_core::config;
namespace fields = velto_base::json;
namespace logs = velto_base::logging;
using commands::Registry;
using ViewOutcome = std::expected<SettingsView, std::string>;

constexpr std::string_view kSettingsTarget = "velto_app::settings";
// Upper bound for the context size a caller may set; set_cleanup_primary_context_tokens lowers
// larger numbers to it instead of refusing them.
constexpr std::uint32_t kMaxContextTokens = 131072;

// Returns an owned string, so the result does not depend on the argument it was cut from.
std::string trimmed(std::string_view text) { return std::string(velto_base::text::trim(text)); }

// The command's state, or the dispatcher's missing-state sentence.
std::expected<std::reference_wrapper<settings::AppState>, std::string> state_of(shell::App& app,
                                                                                 std::string_view command) {
  return commands::need_state(app.states().settings, "state", command);
}

// Draft write, then the view; the change may refuse on what the copy holds.
ViewOutcome write_and_view(shell::App& app, std::string_view command,
                           const std::function<std::expected<void, std::string>(cfg::AppConfig&)>& change,
                           const std::function<void()>& after = {}) {
  auto st = state_of(app, command);
  if (!st) return std::unexpected(st.error());
  // The change runs inside this call, which is why handlers can pass lambdas that capture their
  // locals by reference.
  auto saved = settings::change_settings_checked(*st, change);
  if (!saved) return std::unexpected(saved.error());
  // Reached only once the save went through, so a log line or follow-up here never reports a
  // change that was refused. It also runs after the settings guard is released and may take other
  // locks.
  if (after) after();
  return settings_view(app, *st);
}

// Fits a change that cannot refuse to the signature of one that can. The function is moved into
// the result, but whatever it captured by reference still has to outlive the call that uses it.
std::function<std::expected<void, std::string>(cfg::AppConfig&)> always(std::function<void(cfg::AppConfig&)> f) {
  return [f = std::move(f)](cfg::AppConfig& c) -> std::expected<void, std::string> {
    f(c);
    return {};
  };
}

// A change of the notes' language-model route is the one thing other windows must hear of.
ViewOutcome with_route_announcement(shell::App& app, std::string_view command,
                                    const std::function<std::expected<void, std::string>(
                                        settings::AppState&, const velto_core::keystore::KeyStore*)>& operation,
                                    const std::function<void()>& log_event) {
  // The operation does its own saving, in the config or in the key store, since either can decide
  // the route. The store pointer is null on a computer without one, and an operation that needs it
  // has to check.
  auto st = state_of(app, command);
  if (!st) return std::unexpected(st.error());
  auto keys = app_key_store(app);
  // Read before the operation, as the old route cannot be worked out once the config or a key has
  // changed.
  const auto before = settings::live_notes_route(*st, keys.get());
  // A refusal leaves here, before the announcement and the log line.
  if (auto done = operation(*st, keys.get()); !done) return std::unexpected(done.error());
  const auto after = settings::live_notes_route(*st, keys.get());
  // An operation that leaves the route equal is still saved, logged and answered, just not
  // announced to the other windows.
  if (before != after) attention::emit_settings_changed(app);
  if (log_event) log_event();
  return settings_view(app, *st, keys.get());
}

// Runs a checked change and drops the value a successful save hands back, which gives the
// operations of with_route_announcement the plain result they have to return.
std::expected<void, std::string> draft(settings::AppState& st,
                                       const std::function<std::expected<void, std::string>(cfg::AppConfig&)>& change) {
  auto saved = settings::change_settings_checked(st, change);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// ---- entries ----

std::expected<cfg::VocabularyEntry, std::string> new_vocabulary_entry(std::string_view spoken, std::string_view written) {
  cfg::VocabularyEntry e{trimmed(spoken), trimmed(written)};
  // The test is on the match key, not on the text: a spoken form of punctuation alone is not
  // empty, yet has nothing to match on. Entries with an empty key would also all count as one and
  // the same in put_entry.
  if (velto_core::normalize::vocabulary::vocabulary_match_key(e).empty()) {
    return std::unexpected("the spoken form needs at least one letter or digit");
  }
  if (e.written.empty()) return std::unexpected("the written form cannot be empty");
  return e;
}

// The same rules for snippets: the trigger has to yield a key, and the expansion has to hold
// something after trimming.
std::expected<cfg::SnippetEntry, std::string> new_snippet_entry(std::string_view trigger, std::string_view expansion) {
  cfg::SnippetEntry e{trimmed(trigger), trimmed(expansion)};
  // Checked before the expansion, so when both are bad the caller hears about the trigger.
  if (velto_core::normalize::snippets::snippet_trigger_key(e).empty()) {
    return std::unexpected("the trigger needs at least one letter or digit");
  }
  if (e.expansion.empty()) return std::unexpected("the expansion cannot be empty");
  return e;
}

// Turns the text a caller names an entry by into the key stored entries are compared on. It trims
// as new_vocabulary_entry does, so spaces around the text do not hide the entry; the written form
// stays empty because a lookup has none.
std::string spoken_key(std::string_view spoken) {
  return velto_core::normalize::vocabulary::vocabulary_match_key({trimmed(spoken), {}});
}
// The snippet counterpart, used to find the entry that an update or a removal means.
std::string trigger_key(std::string_view trigger) {
  return velto_core::normalize::snippets::snippet_trigger_key({trimmed(trigger), {}});
}

// Adds (replacing the first entry with the same key) or, given the key of the entry to edit,
// replaces that entry; refuses to make two entries share a key.
template <class Entry, class KeyOf>
std::expected<void, std::string> put_entry(std::vector<Entry>& list, const std::optional<std::string>& replacing,
                                           Entry entry, KeyOf key_of, std::string_view missing,
                                           std::string_view taken, const std::string& shown) {
  // Taken before the entry is moved into the list, since the moved-from entry could no longer give
  // it.
  const std::string key = key_of(entry);
  auto with_key = [&](const std::string& k) {
    // Returns the first match, so should a list already hold two entries with one key, the earlier
    // one is replaced or edited and the other stays.
    return std::find_if(list.begin(), list.end(), [&](const Entry& e) { return key_of(e) == k; });
  };
  if (!replacing) {
    // Adding a key that is already there overwrites that entry where it stands, so the list keeps
    // its order and its length.
    if (auto it = with_key(key); it != list.end()) {
      *it = std::move(entry);
    } else {
      list.push_back(std::move(entry));
    }
    return {};
  }
  // Nothing is added when the entry to edit is gone; the caller gets an error that names the key
  // it looked for.
  auto found = with_key(*replacing);
  if (found == list.end()) return std::unexpected(fmt::format("{}\"{}\"", missing, *replacing));
  // With entries keyed a and b, editing a into b is refused, as two entries would then share b.
  // Editing a while its key stays a skips the search, which would otherwise find the entry itself
  // and refuse. The search does not change the list, so the iterator found above stays valid.
  if (key != *replacing && with_key(key) != list.end()) return std::unexpected(fmt::format("\"{}\"{}", shown, taken));
  *found = std::move(entry);
  return {};
}

// Gives put_entry and the removals one definition of when two vocabulary entries are the same;
// snippet_key does so for snippets.
std::string vocab_key(const cfg::VocabularyEntry& e) { return velto_core::normalize::vocabulary::vocabulary_match_key(e); }
std::string snippet_key(const cfg::SnippetEntry& e) { return velto_core::normalize::snippets::snippet_trigger_key(e); }

std::expected<void, std::string> put_vocabulary(cfg::AppConfig& c, const std::optional<std::string>& replacing,
                                                cfg::VocabularyEntry e) {
  // Copied first because the entry is moved into the call below, and the message about a taken key
  // still has to show its text as the user wrote it.
  const std::string shown = e.spoken;
  return put_entry(c.vocabulary, replacing, std::move(e), vocab_key, "no vocabulary entry for ",
                   " is already in your vocabulary. Edit that one instead.", shown);
}
std::expected<void, std::string> put_snippet(cfg::AppConfig& c, const std::optional<std::string>& replacing,
                                             cfg::SnippetEntry e) {
  // Kept for the message, for the same reason as in put_vocabulary.
  const std::string shown = e.trigger;
  return put_entry(c.snippets, replacing, std::move(e), snippet_key, "no snippet for ",
                   " is already a saved snippet trigger. Edit that one instead.", shown);
}

// ---- argument records ----

struct SpokenWrittenArgs {
  std::string spoken;
  std::string written;
};
struct SpokenArgs {
  std::string spoken;
};
// The original spoken form only finds the entry; the other two replace its content, so the spoken
// form itself can be edited.
struct UpdateVocabularyArgs {
  std::string original_spoken;
  std::string spoken;
  std::string written;
};
struct TriggerExpansionArgs {
  std::string trigger;
  std::string expansion;
};
struct TriggerArgs {
  std::string trigger;
};
// Built like the vocabulary update: the original trigger finds the snippet, the rest becomes its
// new content.
struct UpdateSnippetArgs {
  std::string original_trigger;
  std::string trigger;
  std::string expansion;
};
struct TermArgs {
  std::string term;
};
struct NameArgs {
  std::string name;
};
// Differs from ValueArgs only in the JSON name it is read from. Which of the two a command takes
// is part of what its callers send, so they are not interchangeable.
struct EnabledArgs {
  bool enabled = false;
};
struct ValueArgs {
  bool value = false;
};
// The initial value only fills the record until it is decoded: the field is required, so a call
// without it is refused and does not fall back to Off.
struct AccessArgs {
  cfg::MeetingAssistantAccess access = cfg::MeetingAssistantAccess::Off;
};
struct ModeArgs {
  cfg::CleanupMode mode = cfg::CleanupMode::Local;
};
struct PrimaryArgs {
  cfg::CloudProvider provider = cfg::CloudProvider::OpenAi;
  std::string model;
};
struct TokensArgs {
  // Left empty when the caller sends no number, which the command treats like 0: no size of its
  // own is kept.
  std::optional<std::uint32_t> tokens;
};
struct PromptArgs {
  std::string prompt;
};
struct ComboArgs {
  std::string combo;
};
struct RetentionArgs {
  cfg::MeetingAudioRetention retention = cfg::MeetingAudioRetention::ThirtyDays;
};
struct MinutesArgs {
  std::uint32_t minutes = 0;
};
// The draft is a record of its own, decoded as a nested object, with the wish to switch to the
// server beside it.
struct SaveOwnServerArgs {
  OwnServerSave draft;
  bool activate = false;
};
struct NotesSwitchArgs {
  MeetingNotesSwitch choice;
};
struct ProviderArgs {
  std::string provider;
};
struct ProviderKeyArgs {
  std::string provider;
  std::string key;
};

// These tables tie each JSON name to the member it fills. The names are what callers send, in
// camel case where the member has an underscore, as with originalSpoken and original_spoken, so
// renaming one here breaks the callers while renaming a member does not.
constexpr auto kSpokenWrittenArgs =
    fields::Fields{fields::req("spoken", &SpokenWrittenArgs::spoken), fields::req("written", &SpokenWrittenArgs::written)};
constexpr auto kSpokenArgs = fields::Fields{fields::req("spoken", &SpokenArgs::spoken)};
constexpr auto kUpdateVocabularyArgs = fields::Fields{fields::req("originalSpoken", &UpdateVocabularyArgs::original_spoken),
                                                      fields::req("spoken", &UpdateVocabularyArgs::spoken),
                                                      fields::req("written", &UpdateVocabularyArgs::written)};
constexpr auto kTriggerExpansionArgs = fields::Fields{fields::req("trigger", &TriggerExpansionArgs::trigger),
                                                      fields::req("expansion", &TriggerExpansionArgs::expansion)};
constexpr auto kTriggerArgs = fields::Fields{fields::req("trigger", &TriggerArgs::trigger)};
constexpr auto kUpdateSnippetArgs = fields::Fields{fields::req("originalTrigger", &UpdateSnippetArgs::original_trigger),
                                                   fields::req("trigger", &UpdateSnippetArgs::trigger),
                                                   fields::req("expansion", &UpdateSnippetArgs::expansion)};
constexpr auto kTermArgs = fields::Fields{fields::req("term", &TermArgs::term)};
constexpr auto kNameArgs = fields::Fields{fields::req("name", &NameArgs::name)};
constexpr auto kEnabledArgs = fields::Fields{fields::req("enabled", &EnabledArgs::enabled)};
constexpr auto kAccessArgs = fields::Fields{fields::req("access", &AccessArgs::access)};
constexpr auto kValueArgs = fields::Fields{fields::req("value", &ValueArgs::value)};
constexpr auto kModeArgs = fields::Fields{fields::req("mode", &ModeArgs::mode)};
constexpr auto kPrimaryArgs =
    fields::Fields{fields::req("provider", &PrimaryArgs::provider), fields::req("model", &PrimaryArgs::model)};
// The one optional field in these tables; a call that leaves it out still reaches the handler.
constexpr auto kTokensArgs = fields::Fields{fields::opt("tokens", &TokensArgs::tokens)};
constexpr auto kPromptArgs = fields::Fields{fields::req("prompt", &PromptArgs::prompt)};
constexpr auto kComboArgs = fields::Fields{fields::req("combo", &ComboArgs::combo)};
constexpr auto kRetentionArgs = fields::Fields{fields::req("retention", &RetentionArgs::retention)};
constexpr auto kMinutesArgs = fields::Fields{fields::req("minutes", &MinutesArgs::minutes)};
constexpr auto kSaveOwnServerArgs = fields::Fields{fields::req("draft", &SaveOwnServerArgs::draft),
                                                  fields::req("activate", &SaveOwnServerArgs::activate)};
constexpr auto kNotesSwitchArgs = fields::Fields{fields::req("choice", &NotesSwitchArgs::choice)};
constexpr auto kProviderArgs = fields::Fields{fields::req("provider", &ProviderArgs::provider)};
constexpr auto kProviderKeyArgs =
    fields::Fields{fields::req("provider", &ProviderKeyArgs::provider), fields::req("key", &ProviderKeyArgs::key)};

// Commands for the three word lists. Vocabulary entries and snippets are told apart by their match
// key, cleanup terms by their exact text.
void add_list_commands(Registry& r) {
  r.add<SpokenWrittenArgs, SettingsView>(
      "add_vocabulary_entry", kSpokenWrittenArgs, [](shell::App& app, SpokenWrittenArgs a) -> ViewOutcome {
        // Checked before the settings are opened, so bad input causes no save.
        auto entry = new_vocabulary_entry(a.spoken, a.written);
        if (!entry) return std::unexpected(entry.error());
        return write_and_view(
            app, "add_vocabulary_entry", [&](cfg::AppConfig& c) { return put_vocabulary(c, std::nullopt, *entry); },
            [] { logs::info(kSettingsTarget, "vocabulary entry added"); });
      });
  r.add<UpdateVocabularyArgs, SettingsView>(
      "update_vocabulary_entry", kUpdateVocabularyArgs, [](shell::App& app, UpdateVocabularyArgs a) -> ViewOutcome {
        auto entry = new_vocabulary_entry(a.spoken, a.written);
        if (!entry) return std::unexpected(entry.error());
        // Taken from the old spoken form, not the new one. To turn "velto" into "velto app", the
        // key of "velto" finds the entry and the key of the new entry is then tested against the
        // rest of the list.
        const std::string key = spoken_key(a.original_spoken);
        return write_and_view(
            app, "update_vocabulary_entry", [&](cfg::AppConfig& c) { return put_vocabulary(c, key, *entry); },
            [] { logs::info(kSettingsTarget, "vocabulary entry updated"); });
      });
  r.add<SpokenArgs, SettingsView>("remove_vocabulary_entry", kSpokenArgs, [](shell::App& app, SpokenArgs a) {
    // Removal goes by key, so the caller's spelling need not equal the stored one as long as both
    // give the same key. Every entry with that key goes, and a key that matches nothing is no
    // error: the unchanged settings come back.
    const std::string key = spoken_key(a.spoken);
    return write_and_view(
        app, "remove_vocabulary_entry",
        always([&](cfg::AppConfig& c) { std::erase_if(c.vocabulary, [&](const auto& e) { return vocab_key(e) == key; }); }),
        [] { logs::info(kSettingsTarget, "vocabulary entry removed"); });
  });
  r.add<TriggerExpansionArgs, SettingsView>(
      "add_snippet", kTriggerExpansionArgs, [](shell::App& app, TriggerExpansionArgs a) -> ViewOutcome {
        // Adding a snippet whose trigger key exists replaces the old expansion; only an update
        // reports a taken trigger.
        auto entry = new_snippet_entry(a.trigger, a.expansion);
        if (!entry) return std::unexpected(entry.error());
        return write_and_view(
            app, "add_snippet", [&](cfg::AppConfig& c) { return put_snippet(c, std::nullopt, *entry); },
            [] { logs::info(kSettingsTarget, "snippet added"); });
      });
  r.add<UpdateSnippetArgs, SettingsView>(
      "update_snippet", kUpdateSnippetArgs, [](shell::App& app, UpdateSnippetArgs a) -> ViewOutcome {
        auto entry = new_snippet_entry(a.trigger, a.expansion);
        if (!entry) return std::unexpected(entry.error());
        // As with the vocabulary, the original trigger finds the entry even when the new trigger
        // has another key.
        const std::string key = trigger_key(a.original_trigger);
        return write_and_view(
            app, "update_snippet", [&](cfg::AppConfig& c) { return put_snippet(c, key, *entry); },
            [] { logs::info(kSettingsTarget, "snippet updated"); });
      });
  r.add<TriggerArgs, SettingsView>("remove_snippet", kTriggerArgs, [](shell::App& app, TriggerArgs a) {
    // The key is worked out once, outside the change, and compared with that of each stored
    // snippet.
    const std::string key = trigger_key(a.trigger);
    return write_and_view(
        app, "remove_snippet",
        always([&](cfg::AppConfig& c) { std::erase_if(c.snippets, [&](const auto& e) { return snippet_key(e) == key; }); }),
        [] { logs::info(kSettingsTarget, "snippet removed"); });
  });
  r.add<TermArgs, SettingsView>("add_cleanup_vocabulary_term", kTermArgs, [](shell::App& app, TermArgs a) -> ViewOutcome {
    // Trimmed before the test and the comparison, so " Velto " and "Velto" are one term while
    // "velto" is another.
    std::string term = trimmed(a.term);
    if (term.empty()) return std::unexpected("vocabulary term must not be empty");
    return write_and_view(
        app, "add_cleanup_vocabulary_term", always([&](cfg::AppConfig& c) {
          // A term already on the list is not added twice, but the command still succeeds and
          // answers with the view.
          if (std::find(c.cleanup_vocabulary.begin(), c.cleanup_vocabulary.end(), term) == c.cleanup_vocabulary.end()) {
            c.cleanup_vocabulary.push_back(term);
          }
        }),
        [&] { logs::info(kSettingsTarget, "cleanup vocabulary term added", {{"term_len", term.size()}}); });
  });
  r.add<TermArgs, SettingsView>("remove_cleanup_vocabulary_term", kTermArgs, [](shell::App& app, TermArgs a) {
    // Compares with the argument exactly as sent, without the key matching of the removals above.
    // A term that is not on the list changes nothing.
    return write_and_view(
        app, "remove_cleanup_vocabulary_term", always([&](cfg::AppConfig& c) { std::erase(c.cleanup_vocabulary, a.term); }),
        [&] { logs::info(kSettingsTarget, "cleanup vocabulary term removed", {{"term_len", a.term.size()}}); });
  });
}

// Commands for single preferences. Most set one field through write_and_view; those that follow
// have more to do when something outside the config depends on the value.
void add_preference_commands(Registry& r) {
  r.add<SettingsView>("get_settings", [](shell::App& app) -> ViewOutcome {
    auto st = state_of(app, "get_settings");
    if (!st) return std::unexpected(st.error());
    return settings_view(app, *st);
  });
  r.add<NameArgs, SettingsView>("set_user_name", kNameArgs, [](shell::App& app, NameArgs a) {
    // Capped before the change, so the config and the view that comes back hold the shortened
    // name.
    auto name = velto_base::text::cap_name_40_chars(a.name);
    return write_and_view(app, "set_user_name", always([&](cfg::AppConfig& c) { c.user_name = name; }));
  });
  r.add<ValueArgs, SettingsView>("set_home_stats_visible", kValueArgs, [](shell::App& app, ValueArgs a) {
    return write_and_view(app, "set_home_stats_visible", always([&](cfg::AppConfig& c) { c.home_stats_visible = a.value; }));
  });
  // The taskbar button follows at once only while the main window shows; otherwise when it next
  // opens.
  r.add<ValueArgs, SettingsView>("set_show_in_dock_while_open", kValueArgs, [](shell::App& app, ValueArgs a) {
    return write_and_view(
        app, "set_show_in_dock_while_open", always([&](cfg::AppConfig& c) { c.show_in_dock_while_open = a.value; }), [&] {
          // Stays false when there is no main window or its visibility cannot be read; the saved
          // preference stands in both cases.
          bool visible = false;
          if (auto main = app.shell().window("main")) {
            auto shown = main->is_visible();
            visible = shown && *shown;
          }
          if (visible) window_lifecycle::apply_taskbar_presence(app, true);
          logs::info(kSettingsTarget, "show-in-dock-while-open changed", {{"value", a.value}});
        });
  });
  r.add<SettingsView>("dismiss_home_intro", [](shell::App& app) {
    return write_and_view(app, "dismiss_home_intro", always([](cfg::AppConfig& c) { c.home_intro_dismissed = true; }));
  });
  r.add<commands::Done>("dismiss_config_warning", [](shell::App& app) -> std::expected<commands::Done, std::string> {
    // A missing settings state is no error here: there is then no warning to dismiss, and the
    // windows are still told to look again.
    if (auto st = app.states().settings) settings::dismiss_config_warning(*st);
    attention::emit_settings_changed(app);
    return commands::Done{};
  });
  r.add<commands::Done>("dismiss_paste_check", [](shell::App& app) -> std::expected<commands::Done, std::string> {
    if (auto check = app.states().paste_check) {
      // The lock ends with this block, so attention is refreshed without holding it.
      velto_base::sync::LockGuard lock(check->lock);
      check->last_cause.reset();  // the time stays
    }
    attention::refresh_attention(app);
    return commands::Done{};
  });
  r.add<AccessArgs, SettingsView>("set_meeting_assistant_access", kAccessArgs, [](shell::App& app, AccessArgs a) -> ViewOutcome {
    // Refused before the settings are looked up, so this value is never saved by the command.
    if (a.access == cfg::MeetingAssistantAccess::ReadWrite) {
      return std::unexpected(std::string("Read and write is not available yet."));
    }
    auto st = state_of(app, "set_meeting_assistant_access");
    if (!st) return std::unexpected(st.error());
    auto saved = settings::change_settings(*st, [&](cfg::AppConfig& c) { c.meeting_assistant_access = a.access; });
    if (!saved) return std::unexpected(saved.error());
    // After the settings lock: opening takes the endpoint lock and acts on the access now saved.
    if (auto opened = assistant::open_assistant_connection(app); !opened) {
      // The connection's failure is logged and not returned: the access is already saved, and the
      // view below has to show it.
      logs::warn("velto_app::assistant", "assistant connection not opened", {{"error", opened.error()}});
    }
    attention::refresh_attention(app);
    return settings_view(app, *st);
  });
  r.add<EnabledArgs, SettingsView>("set_vad_auto_stop_enabled", kEnabledArgs, [](shell::App& app, EnabledArgs a) {
    return write_and_view(
        app, "set_vad_auto_stop_enabled", always([&](cfg::AppConfig& c) { c.vad_auto_stop_enabled = a.enabled; }),
        [&] { logs::info(kSettingsTarget, "no-sound auto-stop changed", {{"enabled", a.enabled}}); });
  });
  r.add<ComboArgs, SettingsView>("set_paste_combo", kComboArgs, [](shell::App& app, ComboArgs a) -> ViewOutcome {
    // Parsed up front, so the config gets only a combination the parser knows, and the parser's
    // own message reaches the caller.
    auto combo = cfg::parse_paste_combo(a.combo);
    if (!combo) return std::unexpected(combo.error());
    return write_and_view(app, "set_paste_combo", always([&](cfg::AppConfig& c) { c.paste_combo = *combo; }),
                          [&] { logs::info(kSettingsTarget, "paste combo changed", {{"combo", a.combo}}); });
  });
  r.add<MinutesArgs, SettingsView>("set_asr_idle_unload_minutes", kMinutesArgs, [](shell::App& app, MinutesArgs a) {
    return write_and_view(
        app, "set_asr_idle_unload_minutes", always([&](cfg::AppConfig& c) { c.asr_idle_unload_minutes = a.minutes; }),
        [&] { logs::info(kSettingsTarget, "speech model idle unload changed", {{"minutes", a.minutes}}); });
  });
  r.add<EnabledArgs, SettingsView>("set_meeting_remember_voices", kEnabledArgs, [](shell::App& app, EnabledArgs a) {
    return write_and_view(app, "set_meeting_remember_voices",
                          always([&](cfg::AppConfig& c) { c.meeting_remember_voices = a.enabled; }));
  });
  r.add<EnabledArgs, SettingsView>("set_meeting_assistant_transcripts", kEnabledArgs, [](shell::App& app, EnabledArgs a) {
    return write_and_view(app, "set_meeting_assistant_transcripts",
                          always([&](cfg::AppConfig& c) { c.meeting_assistant_transcripts = a.enabled; }));
  });
  r.add<RetentionArgs, SettingsView>("set_meeting_audio_retention", kRetentionArgs, [](shell::App& app, RetentionArgs a) {
    return write_and_view(app, "set_meeting_audio_retention",
                          always([&](cfg::AppConfig& c) { c.meeting_audio_retention = a.retention; }));
  });
  r.add<ValueArgs, SettingsView>("set_calendar_prompts", kValueArgs, [](shell::App& app, ValueArgs a) {
    return write_and_view(app, "set_calendar_prompts", always([&](cfg::AppConfig& c) { c.calendar_prompts = a.value; }),
                          [&] {
                            // After the write guard is released: the withdrawal takes the prompt lock.
                            if (!a.value) calendar::withdraw_calendar_prompt(app);
                            logs::info(kSettingsTarget, "calendar prompts changed", {{"value", a.value}});
                          });
  });
  r.add<SettingsView>("clear_calendar_muted_series", [](shell::App& app) {
    return write_and_view(app, "clear_calendar_muted_series", always([](cfg::AppConfig& c) { c.calendar_muted_series.clear(); }));
  });
  // Does by hand what write_and_view does elsewhere, because the sink has to be swapped under the
  // same guard that covers the save.
  r.add<EnabledArgs, SettingsView>("set_telemetry_enabled", kEnabledArgs, [](shell::App& app, EnabledArgs a) -> ViewOutcome {
    auto st = state_of(app, "set_telemetry_enabled");
    if (!st) return std::unexpected(st.error());
    // Declared outside the locked block so that the replaced sink survives it; inside, its release
    // would happen with the settings lock held.
    velto_core::telemetry::SharedTraceSink old_sink;
    {
      settings::AppState& state = st->get();
      auto lock = settings::settings_write_guard(state);
      if (!lock) return std::unexpected(lock.error());
      settings::settings_lock_held(state);
      // The copy is edited and saved first, and the running config takes it over only afterwards.
      // If the save fails, the config in memory still agrees with the file.
      cfg::AppConfig copy = state.config;
      copy.telemetry_enabled = a.enabled;
      if (auto saved = settings::settings_persist(*st, copy); !saved) return std::unexpected(saved.error());
      state.config = copy;
      // Swapped under the settings lock so that two switches leave the sink of the last saved value.
      if (app.services().make_trace_sink) {
        auto fresh = app.services().make_trace_sink(copy.telemetry_enabled, cfg::effective_telemetry_endpoint(copy.telemetry_endpoint),
                                                    std::string(context::release_text()));
        old_sink = app.states().services->replace_sink(std::move(fresh));
      }
    }
    // The old sink's last release waits for its exporter: never under the settings lock, and
    // never on the command's thread.
    if (old_sink) {
      // Moved, not copied, so this thread keeps no reference that could turn out to be the last.
      // The lambda is mutable because it resets the sink it holds.
      app.runtime().spawn_blocking("telemetry-sink-release", [sink = std::move(old_sink)]() mutable { sink.reset(); });
    }
    logs::info(kSettingsTarget, "telemetry publication toggle changed", {{"enabled", a.enabled}});
    return settings_view(app, *st);
  });
  r.add<EnabledArgs, SettingsView>("set_launch_at_login", kEnabledArgs, [](shell::App& app, EnabledArgs a) -> ViewOutcome {
    auto st = state_of(app, "set_launch_at_login");
    if (!st) return std::unexpected(st.error());
    // Asks for the write guard only to learn whether the settings can be written, before the
    // system's entry is touched. It is released at the end of this statement, as change_settings
    // below has to take it again.
    if (auto pre = settings::settings_write_guard(*st); !pre) return std::unexpected(pre.error());
    const auto& login = app.services().launch_at_login;
    if (!login) return std::unexpected("This computer has no launch-at-login entry for Velto.");
    // Remembered for the way back. If the entry's state cannot be read, a failed save has nothing
    // reliable to return to and the entry stays as set.
    const auto was = login->is_enabled();
    // The system's entry changes before the config, so an entry that refuses leaves the settings
    // untouched.
    auto changed = a.enabled ? login->enable() : login->disable();
    if (!changed) return std::unexpected(changed.error());
    auto saved = settings::change_settings(*st, [&](cfg::AppConfig& c) { c.launch_at_login = a.enabled; });
    if (!saved) {
      // A failed save changes nothing: the entry goes back to what it was, so the next start
      // does not quietly differ from what the settings say.
      if (was && *was != a.enabled) {
        auto undone = *was ? login->enable() : login->disable();
        // A failed undo is only logged; the caller gets the error of the save, which came first.
        if (!undone) {
          logs::warn(kSettingsTarget, "could not put the launch-at-login entry back after a failed save",
                     {{"err", undone.error()}});
        }
      }
      return std::unexpected(saved.error());
    }
    logs::info(kSettingsTarget, "launch-at-login changed", {{"enabled", a.enabled}});
    return settings_view(app, *st);
  });
}

// Commands for the cleanup model, its keys and the user's own server. All but the custom prompt go
// through with_route_announcement, since the meeting notes can use the cleanup provider and their
// route may move along.
void add_cleanup_commands(Registry& r) {
  r.add<ModeArgs, SettingsView>("set_cleanup_mode", kModeArgs, [](shell::App& app, ModeArgs a) {
    return with_route_announcement(
        app, "set_cleanup_mode",
        [&](settings::AppState& st, const velto_core::keystore::KeyStore*) {
          return draft(st, [&](cfg::AppConfig& c) -> std::expected<void, std::string> {
            // Checked inside the change, so it looks at the very copy that is about to be saved
            // and not at an earlier reading of the settings.
            if (a.mode == cfg::CleanupMode::OwnServer && !c.own_server) return std::unexpected("Save your server first.");
            c.cleanup_mode = a.mode;
            return {};
          });
        },
        [&] { logs::info(kSettingsTarget, "cleanup mode changed", {{"mode", fields::name_of(a.mode)}}); });
  });
  r.add<PrimaryArgs, SettingsView>("set_cleanup_primary", kPrimaryArgs, [](shell::App& app, PrimaryArgs a) -> ViewOutcome {
    // A model name of spaces alone ends up empty and is refused before the provider is changed, so
    // the two are set together or not at all.
    std::string model = trimmed(a.model);
    if (model.empty()) return std::unexpected("model must not be empty");
    return with_route_announcement(
        app, "set_cleanup_primary",
        [&](settings::AppState& st, const velto_core::keystore::KeyStore*) {
          return draft(st, always([&](cfg::AppConfig& c) {
                         c.cleanup_primary_provider = a.provider;
                         c.cleanup_primary_model = model;
                       }));
        },
        [&] {
          logs::info(kSettingsTarget, "cleanup primary provider/model changed",
                     {{"provider", fields::name_of(a.provider)}, {"model", model}});
        });
  });
  r.add<TokensArgs, SettingsView>("set_cleanup_primary_context_tokens", kTokensArgs, [](shell::App& app, TokensArgs a) {
    std::optional<std::uint32_t> tokens;
    // No number and 0 both leave this empty, which clears the saved size. 8000 is kept as it is,
    // and 200000 becomes 131072.
    if (a.tokens && *a.tokens > 0) tokens = std::min(*a.tokens, kMaxContextTokens);
    return with_route_announcement(
        app, "set_cleanup_primary_context_tokens",
        [&](settings::AppState& st, const velto_core::keystore::KeyStore*) {
          return draft(st, always([&](cfg::AppConfig& c) { c.cleanup_primary_context_tokens = tokens; }));
        },
        [&] {
          logs::info(kSettingsTarget, "hosted cleanup context size changed",
                     {{"tokens", tokens ? std::to_string(*tokens) : std::string("none")}});
        });
  });
  r.add<PromptArgs, SettingsView>("set_cleanup_custom_prompt", kPromptArgs, [](shell::App& app, PromptArgs a) {
    std::string prompt = trimmed(a.prompt);
    return write_and_view(
        app, "set_cleanup_custom_prompt", always([&](cfg::AppConfig& c) {
          // An empty prompt is saved as no prompt at all, so clearing the text field removes the
          // custom prompt.
          c.cleanup_custom_prompt = prompt.empty() ? std::nullopt : std::optional<std::string>(prompt);
        }),
        [] { logs::info(kSettingsTarget, "cleanup custom prompt changed"); });
  });
  r.add<ProviderKeyArgs, SettingsView>("set_api_key", kProviderKeyArgs, [](shell::App& app, ProviderKeyArgs a) -> ViewOutcome {
    auto provider = velto_core::keystore::parse_api_key_provider(a.provider);
    if (!provider) return std::unexpected(provider.error());
    // Trimmed so that a space or line break picked up in copying does not become part of the
    // stored key.
    std::string key = trimmed(a.key);
    if (key.empty()) return std::unexpected("API key must not be empty");
    // No config field changes here, but the route is worked out from the keys as well, so a first
    // key can move it. The empty last argument means that no log line is written.
    return with_route_announcement(
        app, "set_api_key",
        [&](settings::AppState&, const velto_core::keystore::KeyStore* keys) -> std::expected<void, std::string> {
          if (!keys) return std::unexpected("This computer has no key store for Velto's keys.");
          auto stored = keys->keystore_set_secret(velto_core::keystore::api_key_slot(*provider), key);
          if (!stored) return std::unexpected(stored.error().message());
          return {};
        },
        {});
  });
  r.add<ProviderArgs, SettingsView>("clear_api_key", kProviderArgs, [](shell::App& app, ProviderArgs a) -> ViewOutcome {
    auto provider = velto_core::keystore::parse_api_key_provider(a.provider);
    if (!provider) return std::unexpected(provider.error());
    return with_route_announcement(
        app, "clear_api_key",
        [&](settings::AppState&, const velto_core::keystore::KeyStore* keys) -> std::expected<void, std::string> {
          // Clearing needs the store just as setting does; without one the call is refused and not
          // counted as cleared.
          if (!keys) return std::unexpected("This computer has no key store for Velto's keys.");
          auto cleared = keys->keystore_clear_secret(velto_core::keystore::api_key_slot(*provider));
          if (!cleared) return std::unexpected(cleared.error().message());
          return {};
        },
        {});
  });
  r.add<SaveOwnServerArgs, SettingsView>("save_own_server", kSaveOwnServerArgs, [](shell::App& app, SaveOwnServerArgs a) {
    return with_route_announcement(
        app, "save_own_server",
        [&](settings::AppState& st, const velto_core::keystore::KeyStore* keys) {
          // Given both the settings and the key store, since it handles the server's saved
          // settings and its key in one operation; its refusal is passed on as it is.
          return apply_own_server_save(st, keys, a.draft, a.activate);
        },
        [&] { logs::info(kSettingsTarget, "own server saved", {{"activate", a.activate}}); });
  });
  r.add<NotesSwitchArgs, SettingsView>(
      "set_meeting_notes_use_cleanup_provider", kNotesSwitchArgs, [](shell::App& app, NotesSwitchArgs a) {
        // Each kind other than Off turns the switch on; the full choice is still needed for the
        // check below.
        const bool enabled = a.choice.kind != MeetingNotesSwitch::Kind::Off;
        return with_route_announcement(
            app, "set_meeting_notes_use_cleanup_provider",
            [&](settings::AppState& st, const velto_core::keystore::KeyStore* keys) {
              return draft(st, [&](cfg::AppConfig& c) -> std::expected<void, std::string> {
                // Set on the copy before the check, because the route is worked out from the copy
                // and has to reflect the new switch. If the check refuses, the copy is dropped and
                // the switch stays as it was.
                c.meeting_notes_use_cleanup_provider = enabled;
                return meeting_notes_route_check(a.choice, settings::meeting_notes_route(c, keys), c.cleanup_primary_provider);
              });
            },
            [&] { logs::info(kSettingsTarget, "meeting notes cleanup-model switch changed", {{"enabled", enabled}}); });
      });
  r.add<SettingsView>("clear_own_server", [](shell::App& app) {
    return with_route_announcement(
        app, "clear_own_server",
        [](settings::AppState& st, const velto_core::keystore::KeyStore* keys) { return apply_own_server_clear(st, keys); },
        [] { logs::info(kSettingsTarget, "own server removed"); });
  });
}

}  // namespace

// Puts this file's three groups and those of its neighbours into one registry. A new group of
// settings commands has to be called from here to be reachable by name, and the tests for removing
// all data fill their registry through it too.
void register_settings_commands(Registry& registry) {
  add_list_commands(registry);
  add_preference_commands(registry);
  add_cleanup_commands(registry);
  register_shortcut_commands(registry);
  register_device_commands(registry);
  register_bundle_commands(registry);
  register_asr_model_commands(registry);
  register_local_model_commands(registry);
  register_model_folder_commands(registry);
  register_setup_commands(registry);
  register_recording_commands(registry);
  register_app_info_commands(registry);
  add_prompt_preview_commands(registry);
  add_own_server_check_commands(registry);
  add_remove_all_data_command(registry);
}

}  // namespace velto_app_lib::settings_commands
