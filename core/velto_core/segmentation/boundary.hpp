#pragma once
// The pause detector that the dictation's segmentation and the meeting's boundary watch share:
// it buffers audio and, at most once per run interval, asks the voice-activity detector where
// a segment may end.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto_core/segmentation/regions.hpp"

namespace velto_core::segmentation {

using velto_asr::vad::VadFactory;

struct BoundaryConfig {
  std::uint32_t end_silence_ms = 0;
  std::uint32_t pad_ms = 0;
  std::uint32_t run_interval_ms = 0;
  std::uint32_t long_buffer_ms = 0;
  std::uint32_t max_segment_ms = 0;
  std::uint32_t min_pause_ms = 0;
  std::uint32_t max_hold_ms = 0;
};

// The dictation's values.
inline constexpr BoundaryConfig kDictationBoundaryConfig{900, 200, 300, 20000, 30000, 150, 10000};

struct SpeechSegment {
  std::vector<float> samples;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool forced = false;
};

struct BoundaryDetector {
  BoundaryDetector(BoundaryConfig cfg, std::uint32_t rate) : config(cfg), sample_rate(rate) {}
  std::vector<float> buffer;
  std::uint64_t last_run_ms = 0;
  BoundaryConfig config;
  std::uint32_t sample_rate;
  std::uint32_t offset_ms = 0;
  // The voice-activity run over the buffer so far; a cut starts it afresh on what is left.
  velto_asr::vad::VadState vad_run;

  std::uint64_t buffered_ms() const { return samples_to_ms(buffer.size(), sample_rate); }
};

// Appends the samples and gives a segment when one ends, or the detector's run error.
[[nodiscard]] std::expected<std::optional<SpeechSegment>, std::string> boundary_detector_push(BoundaryDetector& detector,
                                                                                VadEngine& vad,
                                                                                std::span<const float> samples);
// The voice-activity frames of the whole buffer, scoring only the samples not yet scored.
[[nodiscard]] std::expected<std::span<const VadFrame>, std::string> boundary_detector_frames(BoundaryDetector& detector,
                                                                               VadEngine& vad);
SpeechSegment boundary_detector_cut(BoundaryDetector& detector, std::uint64_t at_ms, bool forced);

}  // namespace velto_core::segmentation
