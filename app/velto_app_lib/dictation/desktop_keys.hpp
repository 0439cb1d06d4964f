#pragma once
// The desktop's keys for dictation and meetings: which service gives them on this desktop
// (chosen at start-up from what the session offers), what the push-to-talk warning says about it
// in plain words, and, where the desktop gives programs no shortcuts, the commands to bind in its
// own settings (sway's configuration lines, GNOME's custom shortcuts, which Velto adds on the
// user's click).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_platform/desktop/custom_shortcuts.hpp"
#include "velto_platform/hotkeys/desktop_shortcuts.hpp"
#include "velto_platform/hotkeys/global_shortcuts.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::machine {
struct Machine;
}

namespace velto_app_lib::dictation {

// Asks the session which service gives global shortcuts and where commands are bound, and puts
// what it opened into the machine (shortcuts, the hold key's observer, GNOME's custom shortcuts).
void install_session_keys(machine::Machine& platform);
// The same for a session already probed (a test's own X server, whatever session it runs in).
void install_session_keys(machine::Machine& platform, const velto_platform::hotkeys::ShortcutsOffer& offer,
                          const velto_platform::hotkeys::DesktopShortcutsOptions& options);

// The push-to-talk warning where the desktop gives programs no global shortcuts and its own
// settings are neither sway's nor GNOME's.
inline constexpr std::string_view kCommandsOnlyWarning =
    "This desktop gives programs no global shortcuts, so Velto's keys are set in the desktop's own shortcut settings: "
    "Dictation › Settings shows what to add. Starting and stopping dictation work from there, and holding a key to "
    "talk works where the desktop can run a command when the key is let go; Escape does not cancel a recording, the "
    "cancel command does, and the Markdown and re-paste keys do not work.";

// The push-to-talk warning of this desktop: what works and what does not, and where the keys are
// set; none where nothing is missing (an X11 session).
std::optional<std::string> desktop_keys_warning(const machine::Machine& platform,
                                                std::optional<velto_core::config::HoldToTalkKey> hold_key);

// What Home says of the keys: a key that failed; where the keys are the desktop's own settings,
// which bind nothing until the user adds Velto's commands, the desktop's words until a command
// from them arrives.
std::optional<std::string> keys_attention(shell::App& app);

// Whether the dictate shortcut holds as well as toggles here (kShortcutHeld).
bool shortcut_holds(const machine::Machine& platform);

// The keys as the settings hold them, for the commands' lines.
struct CommandKeys {
  std::string dictate;  // shortcut texts as the settings keep them
  std::string meeting;
  std::optional<velto_core::config::HoldToTalkKey> hold_key;
};

// One line (or a pair) to bind in the desktop's own settings.
struct DesktopCommandView {
  std::string description;
  std::vector<std::string> lines;
};
std::vector<DesktopCommandView> desktop_commands(velto_platform::hotkeys::CommandSettings where,
                                                 const std::filesystem::path& program, const CommandKeys& keys);
// GNOME's custom shortcuts for Velto: dictation and meetings, each toggling.
std::vector<velto_platform::desktop::CustomShortcut> velto_gnome_shortcuts(const std::filesystem::path& program,
                                                                          const CommandKeys& keys);

enum class DesktopKeysService : std::uint8_t { X11, Kde, Portal, Commands };
enum class CommandsWhere : std::uint8_t { Sway, Gnome, Other };

struct ShortcutTriggerView {
  std::string id;
  std::string description;
  std::string trigger;  // empty while the desktop gave the shortcut no key
};

// What Settings › Dictation shows of the desktop's keys.
struct DesktopKeysView {
  DesktopKeysService service = DesktopKeysService::X11;
  CommandsWhere where = CommandsWhere::Other;
  // The service's own sentence of what it cannot do here.
  std::optional<std::string> limits;
  // The keys the desktop gave Velto's shortcuts (KDE's, the portal's).
  std::vector<ShortcutTriggerView> triggers;
  // The commands to bind in the desktop's own settings, where it gives Velto no shortcuts.
  std::vector<DesktopCommandView> commands;
  // GNOME: Velto's custom shortcuts are in its settings with these keys and commands.
  bool gnome_shortcuts_added = false;
};
DesktopKeysView desktop_keys_view(shell::App& app);

// Settings › Dictation's "Add to GNOME": writes Velto's custom shortcuts into GNOME's settings.
[[nodiscard]] std::expected<void, std::string> add_gnome_shortcuts(shell::App& app);

}  // namespace velto_app_lib::dictation

VELTO_JSON_CODEC(velto_app_lib::dictation::ShortcutTriggerView);
VELTO_JSON_CODEC(velto_app_lib::dictation::DesktopCommandView);
VELTO_JSON_CODEC(velto_app_lib::dictation::DesktopKeysView);

template <>
struct velto_base::json::Codec<velto_app_lib::dictation::DesktopKeysService>
    : velto_base::json::EnumCodec<velto_app_lib::dictation::DesktopKeysService> {
  using E = velto_app_lib::dictation::DesktopKeysService;
  static constexpr std::string_view expecting = "enum DesktopKeysService";
  static constexpr velto_base::json::Name<E> names[] = {
      {"x11", E::X11}, {"kde", E::Kde}, {"portal", E::Portal}, {"commands", E::Commands}};
};

template <>
struct velto_base::json::Codec<velto_app_lib::dictation::CommandsWhere>
    : velto_base::json::EnumCodec<velto_app_lib::dictation::CommandsWhere> {
  using E = velto_app_lib::dictation::CommandsWhere;
  static constexpr std::string_view expecting = "enum CommandsWhere";
  static constexpr velto_base::json::Name<E> names[] = {{"sway", E::Sway}, {"gnome", E::Gnome}, {"other", E::Other}};
};
