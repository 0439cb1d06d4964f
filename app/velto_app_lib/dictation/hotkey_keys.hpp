#pragma once
// The dictation side's keys at start-up: the dictate chord, the clean-to-Markdown chord, the
// hold-to-talk key and the re-paste chord, each bound as the settings ask.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::machine {
struct Machine;
}

namespace velto_app_lib::dictation {

struct HotkeyState;

struct KeySettings {
  std::string dictate;
  bool markdown_enabled = false;
  std::string markdown;
  std::optional<velto_core::config::HoldToTalkKey> hold_key;
  std::optional<std::string> repaste;
};

// The push-to-talk warning where the desktop gives programs no global shortcuts.
inline constexpr std::string_view kCommandsOnlyWarning =
    "This desktop gives programs no global shortcuts, so Velto's keys are set in the desktop's own shortcut settings: "
    "Dictation › Settings shows what to add. Starting and stopping dictation work from there, and holding a key to "
    "talk works where the desktop can run a command when the key is let go; Escape does not cancel a recording, the "
    "cancel command does, and the Markdown and re-paste keys do not work.";

// Binds every key into `state`; without a shortcut service nothing is bound and the warning above
// is set; only the dictate chord is required, the others are left
// inactive with a log line (and, for the hold key, a warning) when they cannot be had.
[[nodiscard]] std::expected<void, std::string> bind_dictation_keys(shell::App& app, HotkeyState& state,
                                                                   machine::Machine& platform,
                                                                   DictationWarnings& warnings,
                                                                   const KeySettings& keys, const EdgeSender& tx);

}  // namespace velto_app_lib::dictation
