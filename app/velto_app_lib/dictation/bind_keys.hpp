#pragma once
// The dictation side's keys at start-up: the dictate chord, the clean-to-Markdown chord, the
// hold-to-talk key and the re-paste chord, each bound as the settings ask.
#include <expected>
#include <optional>
#include <string>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::machine {
struct Machine;
}

namespace velto_app_lib::dictation {

struct DictationKeys;

struct KeySettings {
  std::string dictate;
  bool markdown_enabled = false;
  std::string markdown;
  std::optional<velto_core::config::HoldToTalkKey> hold_key;
  std::optional<std::string> repaste;
};

// Binds every key into `state`; without a shortcut service nothing is bound and the desktop's
// warning (desktop_keys.hpp) says why; only the dictate chord is required, the others are left
// inactive with a log line (and, for the hold key, a warning) when they cannot be had.
[[nodiscard]] std::expected<void, std::string> bind_dictation_keys(shell::App& app, DictationKeys& state,
                                                                   machine::Machine& platform,
                                                                   DictationWarnings& warnings,
                                                                   const KeySettings& keys, const EdgeSender& tx);

// How the dictate shortcut holds on this desktop (kShortcutHeld where no key is watched alone).
ShortcutHold dictate_hold(const machine::Machine& platform, const DictationKeys& state);

}  // namespace velto_app_lib::dictation
