#pragma once
// Speech turns of one window of track audio, tidied and embedded, ready for run assignment.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker {

inline constexpr std::uint64_t kBridgeGapSamples = 4800;  // 0.3 s

struct EmbeddedSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool single = true;
  std::uint8_t speaker = 0;
  bool overlap = false;
  std::vector<float> embedding;  // unit length
};

// Bridges short gaps between turns of one speaker, then gives each turn shorter than
// `min_samples` to the speech within `max_gap` of it (of its own speaker first); one with none
// that near stays a turn of its own. No speech is dropped.
std::vector<SpeechTurn> tidy_turns(std::vector<SpeechTurn> turns, std::uint64_t min_samples, std::uint64_t max_gap);

// Segments one window (at most the segmenter's maximum), tidies the turns and embeds every
// single-speaker turn inside the window, a short one with the audio around it. Any failure is the whole window's, as its text.
[[nodiscard]] std::expected<std::vector<EmbeddedSegment>, std::string> segment_and_embed(SpeechSegmenter& segmenter,
                                                                                       SpeakerEncoder& encoder,
                                                                                       std::span<const float> window,
                                                                                       std::uint64_t first_sample,
                                                                                       const SpeakerTuning& tuning);

}  // namespace velto_core::speaker
