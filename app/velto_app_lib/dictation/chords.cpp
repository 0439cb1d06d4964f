/*
 * Connects the desktop's shortcuts and key hooks to the dictation driver and keeps the warnings
 * shown when a key cannot be had. The bind functions create a binding and start it; from then on a
 * GlobalShortcutBinding's handler turns presses and releases into KeyEdge values on the sender,
 * until stop() or the destructor unregisters the chord. The warnings are independent of the
 * bindings and are read and written under their own locks.
 */
#include "velto_app_lib/dictation/chords.hpp"

#include <algorithm>
#include <atomic>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {

// parse_shortcut_chord refuses Escape with any modifiers, so a shortcut setting parsed there
// cannot take this chord.
KeyChord cancel_chord() { return make_key_chord(0, KeyCode::Escape); }

velto_platform::hotkeys::ShortcutPurpose shortcut_purpose(ShortcutUse use) {
  switch (use) {
    case ShortcutUse::Dictate: return {"dictate", "Start and stop dictation"};
    case ShortcutUse::Markdown: return {"markdown", "Start and stop a Markdown dictation"};
    case ShortcutUse::Repaste: return {"repaste", "Paste the last dictation again"};
    case ShortcutUse::Meeting: return {"meeting", "Start and stop a meeting"};
    case ShortcutUse::Cancel: return {"cancel", "Cancel the dictation that records"};
  }
  return {"dictate", "Start and stop dictation"};
}

std::expected<void, std::string> register_own_chord(ShortcutFacility& shortcuts, const KeyChord& chord, ShortcutUse use,
                                                    velto_platform::hotkeys::ShortcutHandler handler) {
  // A chord this program already holds is let go first so that registering it again succeeds.
  (void)shortcuts.unregister_chord(platform_chord(chord));
  // If this fails the chord is left unregistered, because the earlier registration is already
  // gone.
  return shortcuts.register_chord(platform_chord(chord), shortcut_purpose(use), std::move(handler));
}

// Each press and release becomes one edge. With a hold time set, the release that ends a long
// enough press also sends Stop, provided that press began a dictation.
std::expected<void, HotkeyError> GlobalShortcutBinding::start(EdgeSender tx) {
  const EdgeKey key = kind_ == BindingKind::Dictate ? EdgeKey::Dictate : EdgeKey::Markdown;
  // The handler is copied by the backends: the press it remembers is shared.
  struct Press {
    std::atomic<bool> started{false};
    std::atomic<velto_base::clock::MonoTime::rep> at{0};
  };
  auto press = std::make_shared<Press>();
  auto r = register_own_chord(*shortcuts_, chord_, kind_ == BindingKind::Dictate ? ShortcutUse::Dictate : ShortcutUse::Markdown,
                              [tx, key, hold = hold_, press](ShortcutState state, velto_base::clock::MonoTime at) mutable {
    if (state == ShortcutState::Pressed) {
      bool starts = false;
      // The phase is read before the press is sent, since handling that edge may move the tracker
      // out of Idle. A press made while a dictation is under way finds another phase, so its
      // release only toggles as usual.
      if (hold.after && hold.tracker) {
        velto_base::sync::LockGuard lock(hold.tracker->mu);
        starts = hold.tracker->tracker.phase == velto_core::dictation::ChordPhase::Idle;
      }
      press->started = starts;
      // Kept as a raw tick count so that it fits in an atomic; the release turns it back into a
      // time point.
      press->at = at.time_since_epoch().count();
    }
    KeyEdge e{key, state == ShortcutState::Pressed ? EdgeKind::Pressed : EdgeKind::Released, at, std::nullopt};
    (void)tx.try_send(e);
    // With a hold of 500 ms, a press at 1000 and a release at 1500 send Released and then Stop; a
    // release at 1499 sends Released only. The exchange clears the flag, so a second release
    // without a press cannot stop again. `started` is true only when hold.after is set, which
    // makes the dereference valid.
    if (state == ShortcutState::Released && press->started.exchange(false) &&
        at - velto_base::clock::MonoTime(velto_base::clock::MonoTime::duration(press->at.load())) >= *hold.after) {
      (void)tx.try_send(KeyEdge{key, EdgeKind::Stop, at, std::nullopt});
    }
  });
  // started_ stays false on failure, so the destructor will not unregister a chord this binding
  // never got.
  if (!r) return std::unexpected(HotkeyError::registration(r.error()));
  started_ = true;
  return {};
}

// May be called repeatedly, as the destructor calls it again. It unregisters by chord alone, so a
// binding being replaced by another on the same chord must be stopped before the new one starts,
// or it would take the new registration away.
void GlobalShortcutBinding::stop() {
  if (!std::exchange(started_, false)) return;
  (void)shortcuts_->unregister_chord(platform_chord(chord_));
}

std::expected<std::unique_ptr<KeyBinding>, HotkeyError> bind_dictate_chord(std::shared_ptr<ShortcutFacility> shortcuts,
                                                                           const KeyChord& chord, EdgeSender tx,
                                                                           ShortcutHold hold) {
  auto b = std::make_unique<GlobalShortcutBinding>(std::move(shortcuts), chord, BindingKind::Dictate, std::move(hold));
  // On failure the half-made binding is destroyed here, and its stop() does nothing.
  if (auto r = b->start(std::move(tx)); !r) return std::unexpected(r.error());
  return std::unique_ptr<KeyBinding>(std::move(b));
}

// Returns the concrete type, not KeyBinding, so the caller can also ask for its chord().
std::expected<std::unique_ptr<GlobalShortcutBinding>, HotkeyError> bind_markdown_chord(
    std::shared_ptr<ShortcutFacility> shortcuts, const KeyChord& chord, EdgeSender tx, ShortcutHold hold) {
  auto b = std::make_unique<GlobalShortcutBinding>(std::move(shortcuts), chord, BindingKind::Markdown, std::move(hold));
  if (auto r = b->start(std::move(tx)); !r) return std::unexpected(r.error());
  return b;
}

std::string_view hold_key_display_name(velto_core::dictation::HoldToTalkKey key) {
  using velto_core::dictation::HoldToTalkKey;
  switch (key) {
    case HoldToTalkKey::Fn: return "Fn";
    case HoldToTalkKey::RightCtrl: return "Right Ctrl";
    case HoldToTalkKey::RightAlt: return "Right Alt";
    case HoldToTalkKey::NumpadEnter: return "Numpad Enter";
  }
  return "Fn";
}

std::expected<std::unique_ptr<HoldToTalkBinding>, HotkeyError> bind_hold_to_talk_key(
    std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, velto_core::dictation::HoldToTalkKey key,
    std::shared_ptr<velto_core::dictation::TrackerRecord> tracker, EdgeSender tx,
    std::shared_ptr<velto_core::dictation::HoldShared> hold) {
  // Tested before the hooks, so Fn gets its own message even on a desktop without key observation.
  if (key == velto_core::dictation::HoldToTalkKey::Fn) {
    return std::unexpected(
        HotkeyError::listener_install("Fn is a macOS-only hold-to-talk key and cannot be registered on Windows"));
  }
  if (!hooks) {
    return std::unexpected(
        HotkeyError::listener_install("this desktop offers no keyboard observation (global key hooks need X11)"));
  }
  auto binding = std::make_unique<HoldToTalkBinding>(std::move(hooks), key, std::move(tracker), std::move(hold));
  if (auto r = binding->start(std::move(tx)); !r) return std::unexpected(HotkeyError::listener_install(r.error()));
  return binding;
}

// There is one slot for both kinds, so a new warning replaces the old one even if that was about
// the other key.
void DictationWarnings::set_push_to_talk_warning(WarningKind kind, std::string message) {
  velto_base::sync::LockGuard lock(ptt_lock);
  push_to_talk = PushToTalkWarning{kind, std::move(message)};
}
std::optional<PushToTalkWarning> DictationWarnings::push_to_talk_warning() {
  velto_base::sync::LockGuard lock(ptt_lock);
  return push_to_talk;
}
void DictationWarnings::set_desktop_warning(std::optional<std::string> text) {
  velto_base::sync::LockGuard lock(desktop_lock);
  desktop = std::move(text);
}
std::optional<std::string> DictationWarnings::desktop_warning() {
  velto_base::sync::LockGuard lock(desktop_lock);
  return desktop;
}
// Each getter takes and drops its own lock, so the two are never held together, and the parts may
// come from slightly different moments.
std::optional<std::string> DictationWarnings::shown_push_to_talk_warning() {
  auto key = push_to_talk_warning();
  auto desk = desktop_warning();
  if (key && desk) return key->message + " " + *desk;
  if (key) return key->message;
  return desk;
}
void DictationWarnings::set_model_warning(std::optional<std::string> why) {
  velto_base::sync::LockGuard lock(model_lock);
  model = std::move(why);
}
std::optional<std::string> DictationWarnings::model_warning() {
  velto_base::sync::LockGuard lock(model_lock);
  return model;
}

// Either outcome succeeding means a dictate key works again. Returns true only if the stored
// warning was cleared or written, so the caller can tell whether what is shown has changed.
bool note_dictate_rebind_outcome(DictationWarnings& w, const std::expected<void, std::string>& bound,
                                 const std::expected<void, std::string>& restored) {
  velto_base::sync::LockGuard lock(w.ptt_lock);
  if (bound || restored) {
    // A hold-to-talk warning is left in place, because a working dictate chord says nothing about
    // that key.
    if (w.push_to_talk && w.push_to_talk->kind == WarningKind::DictateKey) {
      w.push_to_talk.reset();
      return true;
    }
    return false;
  }
  // Reached only when both outcomes are errors, which is what makes both error() calls valid. It
  // overwrites a hold-to-talk warning if one was there.
  w.push_to_talk = PushToTalkWarning{
      WarningKind::DictateKey,
      fmt::format("The Dictate key stopped working: a new shortcut could not be registered ({}) and the previous one "
                  "could not be restored ({}). Set a different shortcut in Dictation › Settings, or restart Velto.",
                  bound.error(), restored.error())};
  return true;
}

}  // namespace velto_app_lib::dictation
