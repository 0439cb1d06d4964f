#pragma once
// Speech regions from voice-activity frames: where speech lies in a buffer (region mode, for
// the boundary detector) and the speech span of one segment before it is decoded (edge mode).
// Frames that cannot be trusted, or a detector that fails, let the audio through untrimmed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_asr/vad/vad.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::segmentation {

using velto_asr::vad::VadEngine;
using velto_asr::vad::VadFrame;

using Region = std::pair<std::uint32_t, std::uint32_t>;  // start ms, end ms

struct RegionParams {
  std::uint32_t pad_before_ms = 0;
  std::uint32_t pad_after_ms = 0;
  std::uint32_t min_region_ms = 0;
  std::uint32_t merge_gap_ms = 0;
  bool edge_mode = false;
};

struct SpeechRegions {
  std::string detector;
  std::vector<Region> regions;
  std::optional<std::string> note;  // passthrough only
  std::uint64_t dropped_count = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t kept_ms = 0;
  std::uint64_t trimmed_ms = 0;
  trace::VadDecision status = trace::VadDecision::Trimmed;
};

// None when the frames go backwards.
std::optional<std::vector<Region>> raw_speech_regions(std::span<const VadFrame> frames);
SpeechRegions vad_speech_regions(std::span<const VadFrame> frames, std::uint64_t total_ms, const RegionParams& params,
                                 std::string_view detector);
SpeechRegions untrimmed_passthrough_regions(std::string_view detector, std::uint64_t total_ms, std::string note);
std::vector<float> gather_region_samples(std::span<const float> samples, std::uint32_t rate,
                                         std::span<const Region> regions);

inline std::uint64_t samples_to_ms(std::size_t samples, std::uint32_t rate) {
  return rate == 0 ? 0 : static_cast<std::uint64_t>(samples) * 1000 / rate;
}

}  // namespace velto_core::segmentation
