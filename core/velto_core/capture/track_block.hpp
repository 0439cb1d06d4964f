#pragma once
// What a meeting track's capture hands the meeting fan-out: blocks of the track's gap-free
// 16 kHz timeline, and the gaps where device audio was missing. The meeting side takes them
// under its own names (meeting/track_block.hpp).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velto_core::capture {

struct SampleRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // excluded
  bool operator==(const SampleRange&) const = default;
};

struct TrackBlock {
  std::vector<float> samples;  // mono, 16 kHz
  std::uint64_t start = 0;     // 16 kHz index of the first sample on the track's timeline
  std::uint64_t at_ms = 0;     // milliseconds since the capture's start when it was produced
  bool synthesized = false;    // silence standing for missing device audio
  // Set by the fan-out on the first block after a pause: the samples it skipped on purpose,
  // so the spool can tell them from audio that was lost.
  std::optional<SampleRange> paused_before;
};

// Paused: the meeting was paused there; nothing was lost, and the spool holds zeros.
enum class GapReason : std::uint8_t { TapDrop, Synthesized, Paused };
constexpr std::string_view gap_reason_name(GapReason r) {
  switch (r) {
    case GapReason::TapDrop:
      return "tap_drop";
    case GapReason::Synthesized:
      return "synthesized";
    case GapReason::Paused:
      return "paused";
  }
  return "tap_drop";
}

struct SpoolGap {
  SampleRange range;
  GapReason reason = GapReason::Synthesized;
  bool operator==(const SpoolGap&) const = default;
};

}  // namespace velto_core::capture
