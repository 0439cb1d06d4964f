#pragma once
// System-wide shortcuts: a chord registered here reaches us whichever window has the focus.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_platform::hotkeys {

using Instant = std::chrono::steady_clock::time_point;

enum class KeyEdgeKind : std::uint8_t { Pressed, Released };

// Called on the backend's event thread; it must return quickly and never block on the caller.
using ShortcutHandler = std::function<void(KeyEdgeKind kind, Instant at)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // The handler sees every press and every release of the chord; a key held down gives one
  // press (auto-repeat adds none). Registering a chord that is already ours replaces its
  // handler. Fails with a sentence, for example when another program holds the chord.
  [[nodiscard]] virtual std::expected<void, std::string> register_chord(const Chord& chord,
                                                                        ShortcutHandler handler) = 0;
  // Fails when the chord was not registered; callers that only tidy up ignore that.
  [[nodiscard]] virtual std::expected<void, std::string> unregister_chord(const Chord& chord) = 0;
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
