/*
 * Registers the commands that change key bindings from the settings screens. Each handler first
 * fetches the settings state, then has the dictation side make the change, and answers with a
 * newly built SettingsView so the caller sees the result. An error at any step goes back as text
 * and skips what follows. The two Markdown commands share change_markdown, and the meeting
 * shortcut does its own validating, saving and installing here.
 */
#include "velto_app_lib/settings_commands/shortcut_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/meeting_shortcut.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace hk = velto_app_lib::dictation;
namespace kcfg = velto_core::config;
namespace kjson = velto_base::json;
namespace klog = velto_base::logging;
using KeyOutcome = std::expected<SettingsView, std::string>;

constexpr std::string_view kKeysTarget = "velto_app::settings";

struct DictateArgs {
  std::string shortcut;
};
struct MarkdownShortcutArgs {
  std::string shortcut;
};
struct MarkdownEnabledArgs {
  bool enabled = false;
};
// An empty key means no hold-to-talk key at all, and is logged as "none".
struct HoldKeyArgs {
  std::optional<kcfg::HoldToTalkKey> key;
};
// An empty shortcut is passed on as it is to change_repaste_shortcut and logged as "none".
struct RepasteArgs {
  std::optional<std::string> shortcut;
};
// Also used by set_meeting_shortcut, whose arguments have the same single field.
constexpr auto kDictateArgs = kjson::Fields{kjson::req("shortcut", &DictateArgs::shortcut)};
constexpr auto kMarkdownShortcutArgs = kjson::Fields{kjson::req("shortcut", &MarkdownShortcutArgs::shortcut)};
constexpr auto kMarkdownEnabledArgs = kjson::Fields{kjson::req("enabled", &MarkdownEnabledArgs::enabled)};
// The key is optional here, so {"key":null} is a valid request that removes the key, where the
// shortcut of kDictateArgs is required.
constexpr auto kHoldKeyArgs = kjson::Fields{kjson::opt("key", &HoldKeyArgs::key)};
constexpr auto kRepasteArgs = kjson::Fields{kjson::opt("shortcut", &RepasteArgs::shortcut)};

// Saves the Markdown settings and rebinds; a failed rebind saves the old ones back and binds them.
KeyOutcome change_markdown(shell::App& app, std::string_view command,
                           const std::function<void(kcfg::AppConfig&)>& change, const std::function<void()>& log_event) {
  // Fetched before anything changes: without the settings state there would be no view to answer
  // with, so the command stops with nothing saved or bound.
  auto st = commands::need_state(app.states().settings, "state", command);
  if (!st) return std::unexpected(st.error());
  if (auto done = hk::change_markdown_key(app, change); !done) return std::unexpected(done.error());
  // Runs only after the save and the rebind have both succeeded, so a refused change leaves no
  // line in the log saying it happened.
  log_event();
  return settings_view(app, *st);
}

// Validates, saves, then installs; a failed install leaves the new shortcut saved.
KeyOutcome set_meeting_shortcut(shell::App& app, const std::string& shortcut) {
  auto state = commands::need_state(app.states().settings, "state", "set_meeting_shortcut");
  if (!state) return std::unexpected(state.error());
  // Checked against the current settings before the save, so a refused shortcut never reaches the
  // config file.
  auto chord = hk::validate_meeting_shortcut(shortcut, *state);
  if (!chord) return std::unexpected(chord.error());
  // The text is rebuilt from the parsed chord, so the settings and the installer get the same
  // spelling whatever form the caller typed.
  const auto text = hk::chord_text(*chord);
  // A failed save returns here, before the install, and so leaves the shortcut now in use alone.
  if (auto saved = settings::change_settings(*state, [&](kcfg::AppConfig& c) { c.meeting_shortcut = text; }); !saved) {
    return std::unexpected(saved.error());
  }
  // With no meeting shortcut state there is nothing to install into. The command still succeeds,
  // with the new value saved and a warning logged.
  if (!app.states().meeting_shortcut) {
    klog::warn("velto_app::meeting", "the meeting shortcut was saved but could not be installed this session");
  } else if (auto installed = hk::install_meeting_shortcut(app, text); !installed) {
    return std::unexpected(installed.error());
  }
  return settings_view(app, *state);
}

}  // namespace

void register_shortcut_commands(commands::Registry& r) {
  r.add<DictateArgs, SettingsView>("set_dictate_shortcut", kDictateArgs, [](shell::App& app, DictateArgs a) -> KeyOutcome {
    auto st = commands::need_state(app.states().settings, "state", "set_dictate_shortcut");
    if (!st) return std::unexpected(st.error());
    // The change is made whole by the dictation side; the handler just passes its error on or
    // builds the view.
    if (auto done = hk::set_dictate_shortcut(app, a.shortcut); !done) return std::unexpected(done.error());
    return settings_view(app, *st);
  });
  r.add<MarkdownShortcutArgs, SettingsView>(
      "set_markdown_shortcut", kMarkdownShortcutArgs, [](shell::App& app, MarkdownShortcutArgs a) {
        // The text is stored as given: with the Markdown binding switched off it is saved without
        // being parsed, so a bad or conflicting chord can first show up when set_markdown_enabled
        // turns it on.
        return change_markdown(
            app, "set_markdown_shortcut", [&](kcfg::AppConfig& c) { c.markdown_shortcut = a.shortcut; },
            [] { klog::info(kKeysTarget, "clean-to-Markdown shortcut changed"); });
      });
  r.add<MarkdownEnabledArgs, SettingsView>(
      "set_markdown_enabled", kMarkdownEnabledArgs, [](shell::App& app, MarkdownEnabledArgs a) {
        // The log callback can refer to `a` because change_markdown calls it before returning,
        // while the handler's arguments still exist.
        return change_markdown(
            app, "set_markdown_enabled", [&](kcfg::AppConfig& c) { c.markdown_enabled = a.enabled; },
            [&] { klog::info(kKeysTarget, "clean-to-Markdown binding toggled", {{"enabled", a.enabled}}); });
      });
  r.add<HoldKeyArgs, SettingsView>("set_hold_to_talk_key", kHoldKeyArgs, [](shell::App& app, HoldKeyArgs a) -> KeyOutcome {
    auto st = commands::need_state(app.states().settings, "state", "set_hold_to_talk_key");
    if (!st) return std::unexpected(st.error());
    if (auto done = hk::change_hold_to_talk_key(app, a.key); !done) return std::unexpected(done.error());
    klog::info(kKeysTarget, "hold-to-talk key changed",
               {{"key", a.key ? std::string(kjson::name_of(*a.key)) : std::string("none")}});
    return settings_view(app, *st);
  });
  // GNOME's custom shortcuts for Velto's commands, added on the user's click.
  r.add<SettingsView>("add_gnome_shortcuts", [](shell::App& app) -> KeyOutcome {
    auto st = commands::need_state(app.states().settings, "state", "add_gnome_shortcuts");
    if (!st) return std::unexpected(st.error());
    if (auto done = hk::add_gnome_shortcuts(app); !done) return std::unexpected(done.error());
    return settings_view(app, *st);
  });
  r.add<RepasteArgs, SettingsView>("set_repaste_shortcut", kRepasteArgs, [](shell::App& app, RepasteArgs a) -> KeyOutcome {
    auto st = commands::need_state(app.states().settings, "state", "set_repaste_shortcut");
    if (!st) return std::unexpected(st.error());
    if (auto done = hk::change_repaste_shortcut(app, a.shortcut); !done) return std::unexpected(done.error());
    // Logs the text that was asked for, not the chord it was parsed to.
    klog::info(kKeysTarget, "re-paste shortcut changed", {{"requested", a.shortcut.value_or("none")}});
    return settings_view(app, *st);
  });
  // Goes through the local set_meeting_shortcut, which unlike the other handlers can return an
  // error after the new value is saved.
  r.add<DictateArgs, SettingsView>("set_meeting_shortcut", kDictateArgs,
                                   [](shell::App& app, DictateArgs a) { return set_meeting_shortcut(app, a.shortcut); });
}

}  // namespace velto_app_lib::settings_commands
