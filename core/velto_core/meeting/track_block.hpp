#pragma once
// What a meeting track's capture hands the meeting fan-out: blocks of the track's gap-free
// 16 kHz timeline, and the gaps where device audio was missing.
#include <cstdint>
#include <string_view>
#include <vector>

namespace velto_core::meeting {

struct TrackBlock {
  std::vector<float> samples;  // mono, 16 kHz
  std::uint64_t start = 0;     // 16 kHz index of the first sample on the track's timeline
  std::uint64_t at_ms = 0;     // milliseconds since the capture's start when it was produced
  bool synthesized = false;    // silence standing for missing device audio
};

enum class GapReason : std::uint8_t { TapDrop, Synthesized };
constexpr std::string_view gap_reason_name(GapReason r) { return r == GapReason::TapDrop ? "tap_drop" : "synthesized"; }

struct SampleRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // excluded
  bool operator==(const SampleRange&) const = default;
};

struct SpoolGap {
  SampleRange range;
  GapReason reason = GapReason::Synthesized;
  bool operator==(const SpoolGap&) const = default;
};

}  // namespace velto_core::meeting
