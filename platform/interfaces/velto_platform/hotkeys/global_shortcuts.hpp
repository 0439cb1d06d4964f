#pragma once
// System-wide shortcuts: a chord registered here reaches us whichever window has the focus.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_platform::hotkeys {

using Instant = std::chrono::steady_clock::time_point;

enum class KeyEdgeKind : std::uint8_t { Pressed, Released };

// Called on the backend's event thread; it must return quickly and never block on the caller.
using ShortcutHandler = std::function<void(KeyEdgeKind kind, Instant at)>;

// Which service gives a program its global shortcuts on this desktop: the X server (an X11
// session), KDE's global shortcut service, the desktop portal's, or none, where the user binds
// the program's commands in the desktop's own settings.
enum class ShortcutService : std::uint8_t { X11, Kde, Portal, Commands };
// Where the user binds the program's commands: sway's configuration, GNOME's custom shortcuts,
// or elsewhere.
enum class CommandSettings : std::uint8_t { Sway, Gnome, Other };

// What a chord is for: desktops that list a program's shortcuts in their own settings show them
// by these, and keep the user's choice of key under the id.
struct ShortcutPurpose {
  std::string id;           // stable across runs: "dictate", "meeting", ...
  std::string description;  // "Start and stop dictation"
};

// The key the desktop gave a shortcut, in its words ("Ctrl+Shift+Space", "Meta+D"); empty while
// it gave none (the user picks one in the desktop's settings).
struct ShortcutTrigger {
  std::string id;
  std::string description;
  std::string trigger;
  friend bool operator==(const ShortcutTrigger&, const ShortcutTrigger&) = default;
};

// How this desktop's shortcut service works, and what it cannot do, in one sentence.
struct ShortcutFacts {
  std::string service;         // "X11", "KDE's global shortcuts", "the desktop's shortcut portal"
  bool releases = true;        // it reports a chord's release as well as its press
  bool momentary = true;       // it can take a chord for a moment (Escape while a dictation records)
  bool desktop_picks = false;  // the desktop decides the key: the chord asked is a preference
  bool bound_nothing = false;  // it answered, and gave Velto none of its shortcuts
  std::string limits;          // empty when it has none worth saying
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // The handler sees every press and every release of the chord; a key held down gives one
  // press (auto-repeat adds none). Registering a chord that is already ours replaces its
  // handler. Fails with a sentence, for example when another program holds the chord. Where
  // the desktop picks the key, the chord is the one asked for and the handler follows whatever
  // key the desktop gave the purpose.
  [[nodiscard]] virtual std::expected<void, std::string> register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                                        ShortcutHandler handler) = 0;
  // Fails when the chord was not registered; callers that only tidy up ignore that.
  [[nodiscard]] virtual std::expected<void, std::string> unregister_chord(const Chord& chord) = 0;
  virtual ShortcutFacts facts() const = 0;
  // What each registered shortcut is bound to now, in the order they were registered.
  virtual std::vector<ShortcutTrigger> triggers() const = 0;
  // Called on the backend's thread whenever triggers() or facts() change (the user changed a key
  // in the desktop's settings, the desktop answered a registration); one callback at a time.
  virtual void on_change(std::function<void()> changed) = 0;
};

// The sentence of a registration refused because another program holds the chord.
std::string chord_taken_text(const Chord& chord);

// Why a backend could not be opened; `unsupported` when the session cannot have global keys at
// all (Wayland), so the caller can say so instead of reporting a fault.
struct OpenError {
  bool unsupported = false;
  std::string message;
};

}  // namespace velto_platform::hotkeys
