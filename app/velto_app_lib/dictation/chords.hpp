#pragma once
// The dictation side's keys: a shortcut text turned into a chord, the keys a chord may use,
// the binding objects that turn presses of a chord into driver edges, and the user-visible
// push-to-talk warning.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/hold_hook.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/dictation/chord_tracker.hpp"
#include "velto_core/dictation/hold_session.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_app_lib::dictation {

using KeyEdge = velto_core::dictation::HotkeyEdge;
using EdgeKey = velto_core::dictation::HotkeyRole;
using EdgeKind = velto_core::dictation::HotkeyEdgeKind;
using EdgeSender = velto_base::thread::Sender<KeyEdge>;
// The desktop's global shortcuts: a chord with a handler called on every press and release.
using ShortcutFacility = velto_platform::hotkeys::GlobalShortcuts;
using ShortcutState = velto_platform::hotkeys::KeyEdgeKind;

// Escape alone: the cancel gesture.
KeyChord cancel_chord();

// The program's shortcuts, by what they do; desktops that list a program's shortcuts show them
// by these names and keep the user's choice of key under their ids.
enum class ShortcutUse : std::uint8_t { Dictate, Markdown, Repaste, Meeting, Cancel };
velto_platform::hotkeys::ShortcutPurpose shortcut_purpose(ShortcutUse use);

// Registers a chord of ours, letting go of an earlier registration of it first.
[[nodiscard]] std::expected<void, std::string> register_own_chord(ShortcutFacility& shortcuts, const KeyChord& chord,
                                                                  ShortcutUse use,
                                                                  velto_platform::hotkeys::ShortcutHandler handler);

// A started key binding; stopping it never fails.
class KeyBinding {
 public:
  virtual ~KeyBinding() = default;
  [[nodiscard]] virtual std::expected<void, HotkeyError> start(EdgeSender tx) = 0;
  virtual void stop() = 0;
};

enum class BindingKind : std::uint8_t { Dictate, Markdown };

// Where no key can be watched alone for hold-to-talk but the desktop reports a shortcut's
// release (KDE's shortcuts, the portal's), the dictate shortcut holds as well as toggles: a press
// that started a dictation and is held this long stops it when it is let go.
inline constexpr std::chrono::milliseconds kShortcutHeld{500};
struct ShortcutHold {
  std::optional<std::chrono::milliseconds> after;  // none: the shortcut only toggles
  // Read at a press, to know whether the press starts a dictation.
  std::shared_ptr<velto_core::dictation::TrackerRecord> tracker;
};

// The tier-0 binding: the chord through the global shortcuts, one edge per press and release.
class GlobalShortcutBinding final : public KeyBinding {
 public:
  GlobalShortcutBinding(std::shared_ptr<ShortcutFacility> shortcuts, KeyChord chord, BindingKind kind,
                        ShortcutHold hold = {})
      : shortcuts_(std::move(shortcuts)), chord_(std::move(chord)), kind_(kind), hold_(std::move(hold)) {}
  ~GlobalShortcutBinding() override { stop(); }
  [[nodiscard]] std::expected<void, HotkeyError> start(EdgeSender tx) override;
  void stop() override;
  const KeyChord& chord() const { return chord_; }

 private:
  std::shared_ptr<ShortcutFacility> shortcuts_;
  KeyChord chord_;
  BindingKind kind_;
  ShortcutHold hold_;
  bool started_ = false;
};

[[nodiscard]] std::expected<std::unique_ptr<KeyBinding>, HotkeyError> bind_dictate_chord(
    std::shared_ptr<ShortcutFacility> shortcuts, const KeyChord& chord, EdgeSender tx, ShortcutHold hold = {});
[[nodiscard]] std::expected<std::unique_ptr<GlobalShortcutBinding>, HotkeyError> bind_markdown_chord(
    std::shared_ptr<ShortcutFacility> shortcuts, const KeyChord& chord, EdgeSender tx, ShortcutHold hold = {});

// The hold-to-talk key's hook over the desktop's key observation; none without one.
[[nodiscard]] std::expected<std::unique_ptr<HoldToTalkBinding>, HotkeyError> bind_hold_to_talk_key(
    std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, velto_core::dictation::HoldToTalkKey key,
    std::shared_ptr<velto_core::dictation::TrackerRecord> tracker, EdgeSender tx,
    std::shared_ptr<velto_core::dictation::HoldShared> hold);

// "Fn", "Right Ctrl", "Right Alt", "Numpad Enter".
std::string_view hold_key_display_name(velto_core::dictation::HoldToTalkKey key);

enum class WarningKind : std::uint8_t { DictateKey = 0, HoldToTalkKey = 1 };
struct PushToTalkWarning {
  WarningKind kind;
  std::string message;
};

// The two warnings the dictation side shows in the settings view, each under its own lock.
struct DictationWarnings {
  velto_base::sync::Mutex ptt_lock;
  std::optional<PushToTalkWarning> push_to_talk VELTO_GUARDED_BY(ptt_lock);
  velto_base::sync::Mutex model_lock;
  std::optional<std::string> model VELTO_GUARDED_BY(model_lock);
  // What this desktop's keys give and what they do not (desktop_keys.hpp), apart from a key that
  // failed, so that a rebind that works again does not take it away.
  velto_base::sync::Mutex desktop_lock;
  std::optional<std::string> desktop VELTO_GUARDED_BY(desktop_lock);
  // A command from the desktop's own shortcut settings has arrived, so the user has bound them.
  std::atomic<bool> desktop_command_seen{false};
  void set_push_to_talk_warning(WarningKind kind, std::string message);
  std::optional<PushToTalkWarning> push_to_talk_warning();
  void set_desktop_warning(std::optional<std::string> text);
  std::optional<std::string> desktop_warning();
  // What the settings view shows as the push-to-talk warning: a key that failed, then the
  // desktop's words.
  std::optional<std::string> shown_push_to_talk_warning();
  // Why the dictation model cannot be used, or nothing once it can.
  void set_model_warning(std::optional<std::string> why);
  std::optional<std::string> model_warning();
};

// Whether the push-to-talk warning changed after a dictate-key rebind (the new and the restored
// chord's outcomes).
bool note_dictate_rebind_outcome(DictationWarnings& warnings, const std::expected<void, std::string>& bound,
                                 const std::expected<void, std::string>& restored);

}  // namespace velto_app_lib::dictation
