#pragma once
// The held dictate chord (tier 1): a key hook on "velto-hotkey-win-tier1" that watches the
// dictate chord and reports a press when the whole chord is down and a release as soon as it
// is no longer complete, so the chord can be held like a hold-to-talk key; every Escape press
// is the cancel gesture. It only watches: every key also reaches the focused application.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/hold_hook.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/dictation/chord_tracker.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_app_lib::dictation {

// Whether tier-1 hold mode can watch the key: letters, digits, Enter, Space, Tab, Escape, F1-F12.
bool tier1_supports_key(KeyCode code);

// The chord's state as the hook sees it; one per hook thread.
class Tier1ChordWatch final : public velto_platform::hotkeys::KeyHookSink {
 public:
  Tier1ChordWatch(const KeyChord& chord, velto_base::thread::Sender<velto_core::dictation::HotkeyEdge> edges,
                  const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

  velto_platform::hotkeys::KeyVerdict on_key(const velto_platform::hotkeys::RawKeyEvent& event) override;
  void on_timer(std::uint64_t) override {}

  // The keys the hook must watch: both keys of every modifier pair, the main key and Escape.
  static velto_platform::hotkeys::HookOptions hook_options(const KeyChord& chord);

 private:
  void send(velto_core::dictation::HotkeyRole role, velto_core::dictation::HotkeyEdgeKind kind);
  bool complete() const;

  velto_base::thread::Sender<velto_core::dictation::HotkeyEdge> edges_;
  const velto_base::clock::Clock* clock_;
  std::vector<std::pair<KeyCode, KeyCode>> pairs_;
  std::set<KeyCode> relevant_;
  std::set<KeyCode> pressed_;
  KeyCode main_;
  bool chord_active_ = false;
};

class Tier1DictateBinding {
 public:
  struct Options {
    const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
    std::chrono::milliseconds start_wait{3000};
  };
  Tier1DictateBinding(std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, KeyChord chord);
  Tier1DictateBinding(std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, KeyChord chord, Options options);
  ~Tier1DictateBinding();
  Tier1DictateBinding(const Tier1DictateBinding&) = delete;
  Tier1DictateBinding& operator=(const Tier1DictateBinding&) = delete;

  // Registration error for a key tier 1 cannot watch; listener-install error otherwise.
  [[nodiscard]] std::expected<void, HotkeyError> start(velto_base::thread::Sender<velto_core::dictation::HotkeyEdge> edges);
  void stop();
  const KeyChord& chord() const { return chord_; }

 private:
  std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks_;
  KeyChord chord_;
  Options options_;
  HookThread hook_;
};

}  // namespace velto_app_lib::dictation
