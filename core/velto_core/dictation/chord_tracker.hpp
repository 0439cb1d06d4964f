#pragma once
// The dictation chord tracker: decides whether a key edge starts, stops or cancels a capture,
// and keeps the process-wide count of active dictations while one is in flight.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velto_base/clock/clock.hpp"

namespace velto_core::dictation {

enum class HotkeyRole : std::uint8_t { Dictate, Markdown, Cancel };
// Start and Stop are the commands a desktop's own shortcut settings run (a start that never
// stops a dictation, a stop that ends whichever records), decided here so that commands that
// follow each other closely act in their order.
enum class HotkeyEdgeKind : std::uint8_t { Pressed, Released, Cancelled, Ended, Start, Stop };
enum class ChordAction : std::uint8_t { None, StartCapture, StopCapture, CancelCapture };
enum class ChordPhase : std::uint8_t { Idle, Capturing, Stopping };

std::string_view role_name(HotkeyRole r);
std::string_view edge_name(HotkeyEdgeKind k);
std::string_view action_name(ChordAction a);

struct HotkeyEdge {
  HotkeyRole role;
  HotkeyEdgeKind kind;
  velto_base::clock::MonoTime at{};
  // Set on the driver's own synthetic edges: the capture session they are addressed to.
  std::optional<std::uint64_t> session;
};

// Owned by the driver inside a lock-protected record; every operation runs under that lock.
struct ChordTracker {
  bool count_held = false;
  std::optional<HotkeyRole> role;
  ChordPhase phase = ChordPhase::Idle;
  bool toggle = false;
};

ChordAction chord_tracker_apply_edge(ChordTracker& tracker, const HotkeyEdge& edge);
void chord_tracker_finish_stopping(ChordTracker& tracker);
void chord_tracker_abandon_capture(ChordTracker& tracker);

}  // namespace velto_core::dictation
