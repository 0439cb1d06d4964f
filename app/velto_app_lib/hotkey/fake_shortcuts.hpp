#pragma once
// For tests: global shortcuts that a test presses and releases itself.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velto_app_lib/hotkey/chords.hpp"

namespace velto_app_lib::hotkey::testing {

class FakeShortcuts final : public ShortcutFacility {
 public:
  std::expected<void, std::string> register_chord(const KeyChord& chord, ShortcutHandler handler) override {
    std::lock_guard lock(mu_);
    if (refused.contains(chord_text(chord))) return std::unexpected(std::string("the key is held by another program"));
    if (handlers_.contains(chord.id)) return std::unexpected(std::string("already registered"));
    handlers_[chord.id] = std::move(handler);
    return {};
  }
  void unregister_chord(const KeyChord& chord) override {
    std::lock_guard lock(mu_);
    handlers_.erase(chord.id);
  }
  bool registered(const KeyChord& chord) {
    std::lock_guard lock(mu_);
    return handlers_.contains(chord.id);
  }
  // Calls the chord's handler as the desktop would; false when the chord is not registered.
  bool fire(const KeyChord& chord, ShortcutState state,
            velto_base::clock::MonoTime at = velto_base::clock::real_clock().monotonic()) {
    ShortcutHandler h;
    {
      std::lock_guard lock(mu_);
      auto it = handlers_.find(chord.id);
      if (it == handlers_.end()) return false;
      h = it->second;
    }
    h(state, at);
    return true;
  }
  bool tap(const KeyChord& chord) { return fire(chord, ShortcutState::Pressed) && fire(chord, ShortcutState::Released); }

  std::set<std::string> refused;  // chord texts whose registration fails

 private:
  std::mutex mu_;
  std::map<std::uint32_t, ShortcutHandler> handlers_;
};

}  // namespace velto_app_lib::hotkey::testing
