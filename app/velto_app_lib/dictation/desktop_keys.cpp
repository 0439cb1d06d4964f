/*
 * Connects the session to whatever shortcut service the desktop has and tells the user what works
 * there. install_session_keys stores the opened service in the Machine, and the warnings, command
 * lists and settings view are derived from those fields, so it has to run before them. Much of it
 * turns on needs_commands: whether users must bind Velto's command lines themselves because no
 * service delivers shortcuts. On GNOME one function builds the shortcuts that are shown, written
 * and compared, which keeps the three in step.
 */
#include "velto_app_lib/dictation/desktop_keys.hpp"

#include <fmt/format.h>

#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/gnome_shortcuts.hpp"
#include "velto_platform/hotkeys/desktop_shortcuts.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_app_lib::dictation {

namespace hk = velto_platform::hotkeys;
namespace desk = velto_platform::desktop;
using ConfigHoldKey = velto_core::config::HoldToTalkKey;

namespace {

// The names used in the log. The switch has no default, so a compiler can warn about a new
// enumerator without a case; the return after it covers values outside the enum.
std::string_view service_name(hk::ShortcutService s) {
  switch (s) {
    case hk::ShortcutService::X11: return "x11";
    case hk::ShortcutService::Kde: return "kde";
    case hk::ShortcutService::Portal: return "portal";
    case hk::ShortcutService::Commands: return "commands";
  }
  return "commands";
}

// What the user binds where no service gives shortcuts (or the portal gave none).
bool needs_commands(const machine::Machine& p) { return !p.shortcuts || p.shortcuts->facts().bound_nothing; }

// Converts by number, so both HoldToTalkKey enums must give the same key the same value. A key
// inserted in just one of them would silently turn the later ones into other keys.
velto_core::dictation::HoldToTalkKey hook_key(ConfigHoldKey key) { return static_cast<velto_core::dictation::HoldToTalkKey>(key); }

// Empty when no key is set or the key is Fn. Otherwise the text begins with a space, because
// callers append it directly to a finished sentence.
std::string hold_key_sentence(std::optional<ConfigHoldKey> key, std::string_view why) {
  if (!key || *key == ConfigHoldKey::Fn) return {};
  return fmt::format(" The hold-to-talk key ({}) cannot be used: {}.", hold_key_display_name(hook_key(*key)), why);
}

// The key as sway's bindsym writes it: "Ctrl+Shift+space", with Alt as Mod1 and Super as Mod4.
std::string sway_keys(const KeyChord& chord) {
  // Modifiers are written in a fixed order, whatever order the user typed them in: Shift and Super
  // with the space key give "Mod4+Shift+space".
  std::string out;
  if (chord.modifiers & hk::modifier::Super) out += "Mod4+";
  if (chord.modifiers & hk::modifier::Control) out += "Ctrl+";
  if (chord.modifiers & hk::modifier::Alt) out += "Mod1+";
  if (chord.modifiers & hk::modifier::Shift) out += "Shift+";
  out += hk::keysym_name(chord.code);
  return out;
}

// The program's path is quoted for a shell, so one with spaces stays a single word. The arguments
// are appended as they are, so callers must pass words that need no quoting, such as "--dictate
// toggle".
std::string desktop_command_line(const std::filesystem::path& program, std::string_view arguments) {
  return velto_relay::shell_single_quote(program.string()) + " " + std::string(arguments);
}

// Copies the settings under one lock, so the keys belong together and callers can build their
// lists without holding it. Without a settings state the result is a default CommandKeys.
CommandKeys command_keys(shell::App& app) {
  CommandKeys keys;
  if (auto st = app.states().settings) {
    velto_base::sync::LockGuard lock(st->settings_lock);
    keys.dictate = st->config.dictate_shortcut;
    keys.meeting = st->config.meeting_shortcut;
    keys.hold_key = st->config.hold_to_talk_key;
  }
  return keys;
}

}  // namespace

// Probes the running desktop and opens its service with default options. The overload below takes
// both from the caller, so it can be driven with a chosen offer.
void install_session_keys(machine::Machine& platform) { install_session_keys(platform, hk::probe_shortcuts_offer(), {}); }

void install_session_keys(machine::Machine& platform, const hk::ShortcutsOffer& offer,
                          const hk::DesktopShortcutsOptions& options) {
  auto keys = hk::open_desktop_shortcuts(offer, options);
  platform.shortcuts = keys.shortcuts;
  platform.key_hooks = keys.key_hooks;
  platform.shortcut_service = keys.service;
  platform.command_settings = keys.settings;
  // Set on GNOME and null elsewhere; add_gnome_shortcuts and desktop_keys_view test this pointer
  // to decide whether there are GNOME settings to work with.
  platform.custom_shortcuts = keys.settings == hk::CommandSettings::Gnome ? desk::gnome_custom_shortcuts() : nullptr;
  // A failure is logged and does not stop the session. The fields above are already stored, and a
  // null `shortcuts` makes needs_commands true, so the user is shown commands to bind instead.
  if (keys.failure) {
    velto_base::logging::warn(kTarget, "the desktop's shortcut service could not be opened", {{"err", *keys.failure}});
  }
  velto_base::logging::info(kTarget, "the desktop's keys",
                            {{"service", service_name(keys.service)},
                             {"key_observer", keys.key_hooks != nullptr},
                             {"commands_in", keys.settings == hk::CommandSettings::Sway    ? "sway"
                                             : keys.settings == hk::CommandSettings::Gnome ? "gnome"
                                                                                           : "other"}});
}

// Gives at most one message, and a push-to-talk warning goes first. The desktop's own warning is a
// hint to bind commands, so it is dropped once desktop_command_seen is set, while a push-to-talk
// warning still shows after that.
std::optional<std::string> keys_attention(shell::App& app) {
  auto warnings = app.states().dictation_warnings.get();
  if (!warnings) return std::nullopt;
  if (auto w = warnings->push_to_talk_warning()) return w->message;
  auto platform = app.states().machine.get();
  if (platform && needs_commands(*platform) && !warnings->desktop_command_seen.load()) return warnings->desktop_warning();
  return std::nullopt;
}

// Holding the shortcut to talk needs a service that reports when the keys come up. Where key hooks
// exist the answer is false, whatever the service reports.
bool shortcut_holds(const machine::Machine& platform) {
  return platform.shortcuts && !platform.key_hooks && platform.shortcuts->facts().releases;
}

// The commands case has to be tested first: a portal that bound nothing still has a shortcuts
// object, and by its service alone it would get the text that describes working shortcuts. X11
// with working shortcuts gives no warning.
std::optional<std::string> desktop_keys_warning(const machine::Machine& platform, std::optional<ConfigHoldKey> hold_key) {
  if (needs_commands(platform)) {
    // needs_commands holds for two reasons, a missing service or one that bound nothing. A
    // non-null pointer here therefore means the second.
    if (platform.shortcuts) {
      return std::string(
          "The desktop's shortcut portal gave Velto none of its shortcuts, so bind Velto's commands in the desktop's "
          "own shortcut settings: Dictation › Settings shows them. They start, stop and cancel dictation, and holding "
          "a key to talk works where the desktop can run a command when the key is let go; Escape does not cancel a "
          "recording, and the Markdown and re-paste keys do not work.");
    }
    switch (platform.command_settings) {
      case hk::CommandSettings::Sway:
        return std::string(
            "Sway gives programs no global shortcuts, so Velto's keys go in your sway configuration: Dictation › "
            "Settings shows the lines to add. With them a key starts and stops dictation, and a held key dictates "
            "until you let it go; Escape does not cancel a recording (bind velto_app --dictate cancel to a key for "
            "that), and the Markdown and re-paste keys do not work.");
      case hk::CommandSettings::Gnome:
        return std::string(
            "GNOME gives programs no global shortcuts, so Velto's keys are GNOME custom shortcuts here: Dictation › "
            "Settings adds them. They start and stop dictation and meetings; holding a key to talk does not work "
            "(GNOME runs a shortcut's command only when its key goes down), Escape does not cancel a recording, and "
            "the Markdown and re-paste keys do not work.");
      case hk::CommandSettings::Other: return std::string(kCommandsOnlyWarning);
    }
  }
  switch (platform.shortcut_service) {
    case hk::ShortcutService::Kde:
      return "Velto's shortcuts are KDE global shortcuts here: System Settings › Shortcuts › Velto lists them and can "
             "give them other keys. Holding the dictate shortcut for half a second or more dictates until you let it "
             "go, and Escape cancels a recording." +
             hold_key_sentence(hold_key, "KDE's shortcuts take whole chords only");
    // The hold-to-talk sentence is added only if a key other than Fn is set, here as " The
    // hold-to-talk key (...) cannot be used: the desktop binds whole chords only."
    case hk::ShortcutService::Portal:
      return "The desktop binds Velto's shortcuts here, and its own settings can give them other keys (the keys it "
             "gave are shown below). Holding the dictate shortcut for half a second or more dictates until you let it "
             "go, where the desktop reports the release; Escape does not cancel a recording here." +
             hold_key_sentence(hold_key, "the desktop binds whole chords only");
    case hk::ShortcutService::X11:
    case hk::ShortcutService::Commands: break;
  }
  return std::nullopt;
}

// Builds the entries a user copies into the desktop's settings, each with a description and one or
// more lines. A dictate chord that does not parse falls back to the default, so dictation keeps an
// entry; a meeting chord that does not parse drops its entry on Sway and Other.
std::vector<DesktopCommandView> desktop_commands(hk::CommandSettings where, const std::filesystem::path& program,
                                                 const CommandKeys& keys) {
  const KeyChord dictate = parse_shortcut_chord(keys.dictate).value_or(default_dictate_chord());
  const auto meeting = parse_shortcut_chord(keys.meeting);
  const auto toggle = desktop_command_line(program, "--dictate toggle");
  const auto start = desktop_command_line(program, "--dictate start");
  const auto stop = desktop_command_line(program, "--dictate stop");
  const auto meet = desktop_command_line(program, "--meeting toggle");
  std::vector<DesktopCommandView> out;
  switch (where) {
    case hk::CommandSettings::Sway: {
      // Without --no-repeat, sway would run the command again while the key is held, and each
      // repeated toggle would start or stop dictation in turn.
      out.push_back({"Start and stop dictation", {"bindsym --no-repeat " + sway_keys(dictate) + " exec " + toggle}});
      // A held key needs two bindings, start on the press and stop on the release. Toggle would
      // not do: if one of the two events were missed, later presses would do the opposite of what
      // is meant.
      if (keys.hold_key && *keys.hold_key != ConfigHoldKey::Fn) {
        const std::string key(hk::keysym_name(hold_key_code(hook_key(*keys.hold_key))));
        out.push_back({fmt::format("Hold {} to talk", hold_key_display_name(hook_key(*keys.hold_key))),
                       {"bindsym --no-repeat " + key + " exec " + start, "bindsym --release " + key + " exec " + stop}});
      }
      if (meeting) out.push_back({"Start and stop a meeting", {"bindsym --no-repeat " + sway_keys(*meeting) + " exec " + meet}});
      break;
    }
    case hk::CommandSettings::Gnome:
      // Built from the list that add_gnome_shortcuts writes, so for the same program and keys the
      // page shows what would be added.
      for (const auto& s : velto_gnome_shortcuts(program, keys)) out.push_back({s.name + " (" + s.binding + ")", {s.command}});
      break;
    case hk::CommandSettings::Other:
      out.push_back({"Start and stop dictation (" + hk::chord_display_text(platform_chord(dictate)) + ")", {toggle}});
      // The first line is for the press and the second for the release. The entry names no key and
      // does not look at keys.hold_key, so it appears even when none is set.
      out.push_back({"Hold to talk: when the key goes down, and when it comes up", {start, stop}});
      out.push_back({"Cancel the dictation that records", {desktop_command_line(program, "--dictate cancel")}});
      if (meeting) out.push_back({"Start and stop a meeting (" + hk::chord_display_text(platform_chord(*meeting)) + ")", {meet}});
      break;
  }
  return out;
}

// Dictation is always in the list, and the meeting shortcut only if its chord parses.
// desktop_keys_view looks entries up by these ids, so after a change of id, shortcuts added
// earlier would no longer be recognised.
std::vector<desk::CustomShortcut> velto_gnome_shortcuts(const std::filesystem::path& program, const CommandKeys& keys) {
  const KeyChord dictate = parse_shortcut_chord(keys.dictate).value_or(default_dictate_chord());
  std::vector<desk::CustomShortcut> out{{"velto-dictate", "Velto: start and stop dictation", desktop_command_line(program, "--dictate toggle"),
                                         desk::gnome_accelerator(platform_chord(dictate))}};
  if (auto meeting = parse_shortcut_chord(keys.meeting)) {
    out.push_back({"velto-meeting", "Velto: start and stop a meeting", desktop_command_line(program, "--meeting toggle"),
                   desk::gnome_accelerator(platform_chord(*meeting))});
  }
  return out;
}

// Without a machine the default view is returned. A null `shortcuts` counts as Commands whatever
// shortcut_service says, but a portal that bound nothing stays Portal and gets the command list as
// well.
DesktopKeysView desktop_keys_view(shell::App& app) {
  DesktopKeysView v;
  auto platform = app.states().machine.get();
  if (!platform) return v;
  switch (platform->shortcuts ? platform->shortcut_service : hk::ShortcutService::Commands) {
    case hk::ShortcutService::X11: v.service = DesktopKeysService::X11; break;
    case hk::ShortcutService::Kde: v.service = DesktopKeysService::Kde; break;
    case hk::ShortcutService::Portal: v.service = DesktopKeysService::Portal; break;
    case hk::ShortcutService::Commands: v.service = DesktopKeysService::Commands; break;
  }
  v.where = platform->command_settings == hk::CommandSettings::Sway    ? CommandsWhere::Sway
            : platform->command_settings == hk::CommandSettings::Gnome ? CommandsWhere::Gnome
                                                                       : CommandsWhere::Other;
  // Limits and triggers are filled in for services other than X11. Triggers come from the service
  // and not from Velto's settings, since the desktop may have given a shortcut other keys.
  if (platform->shortcuts && v.service != DesktopKeysService::X11) {
    const auto facts = platform->shortcuts->facts();
    if (!facts.limits.empty()) v.limits = facts.limits;
    for (const auto& t : platform->shortcuts->triggers()) v.triggers.push_back({t.id, t.description, t.trigger});
  }
  if (needs_commands(*platform)) {
    const auto keys = command_keys(app);
    v.commands = desktop_commands(platform->command_settings, app.paths().program, keys);
    if (platform->custom_shortcuts) {
      const auto wanted = velto_gnome_shortcuts(app.paths().program, keys);
      std::vector<std::string> ids;
      for (const auto& w : wanted) ids.push_back(w.id);
      auto kept = platform->custom_shortcuts->read(ids);
      // Whole shortcuts are compared, not just their ids. If the dictate key changes from one
      // chord to another, or the program moves, the stored accelerator or command no longer
      // matches and the view reports them as not added. So does a read that yields nothing.
      v.gnome_shortcuts_added = kept && *kept == wanted;
    }
  }
  return v;
}

// Errors come back as sentences for the user, the second with the settings writer's own message at
// its end. The list is built from the current settings, so a call after a key change writes the
// same ids with the new keys.
std::expected<void, std::string> add_gnome_shortcuts(shell::App& app) {
  auto platform = app.states().machine.get();
  if (!platform || !platform->custom_shortcuts) {
    return std::unexpected(std::string("This desktop has no GNOME custom shortcuts to add Velto's keys to."));
  }
  const auto shortcuts = velto_gnome_shortcuts(app.paths().program, command_keys(app));
  if (auto written = platform->custom_shortcuts->write(shortcuts); !written) {
    return std::unexpected("Velto's shortcuts could not be added to GNOME's settings: " + written.error());
  }
  velto_base::logging::info(kTarget, "Velto's keys were added to GNOME's custom shortcuts", {{"count", shortcuts.size()}});
  return {};
}

}  // namespace velto_app_lib::dictation

namespace {
namespace json = velto_base::json;
namespace dk = velto_app_lib::dictation;
using json::req;
// The strings are the names in the JSON, so renaming a C++ member is harmless to readers of it,
// while changing a string is not.
constexpr auto kTriggerViewFields = json::Fields{req("id", &dk::ShortcutTriggerView::id), req("description", &dk::ShortcutTriggerView::description),
                                       req("trigger", &dk::ShortcutTriggerView::trigger)};
constexpr auto kCommandViewFields =
    json::Fields{req("description", &dk::DesktopCommandView::description), req("lines", &dk::DesktopCommandView::lines)};
// The names match the members except for gnomeShortcutsAdded. The elements of triggers and
// commands are written by the two tables above.
constexpr auto kDesktopKeysFields = json::Fields{req("service", &dk::DesktopKeysView::service), req("where", &dk::DesktopKeysView::where),
                                           req("limits", &dk::DesktopKeysView::limits), req("triggers", &dk::DesktopKeysView::triggers),
                                           req("commands", &dk::DesktopKeysView::commands),
                                           req("gnomeShortcutsAdded", &dk::DesktopKeysView::gnome_shortcuts_added)};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::dictation::ShortcutTriggerView, "struct ShortcutTriggerView", kTriggerViewFields)
VELTO_JSON_RECORD(velto_app_lib::dictation::DesktopCommandView, "struct DesktopCommandView", kCommandViewFields)
VELTO_JSON_RECORD(velto_app_lib::dictation::DesktopKeysView, "struct DesktopKeysView", kDesktopKeysFields)
