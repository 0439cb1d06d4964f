#pragma once
// For tests: a whole track through the speaker side as a finished meeting sees it (10 s windows
// segmented and embedded, runs assigned live, then clustered after the stop), and the diarization
// error rate of the result against reference turns.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/tracks.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::testing {

struct Turn {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t speaker = 0;
};

struct Conversation {
  std::vector<float> samples;
  std::vector<Turn> reference;
};

// speakers/<name>.f32 and .json of the generated test models.
Conversation load_conversation(const std::string& name);

// The clustered track set of the whole track.
tracks::SpeakerTrackSet diarized_set(SpeechSegmenter& segmenter, SpeakerEncoder& encoder, const std::vector<float>& samples,
                                     const SpeakerTuning& tuning);
std::vector<Turn> diarize(SpeechSegmenter& segmenter, SpeakerEncoder& encoder, const std::vector<float>& samples,
                          const SpeakerTuning& tuning);

struct DerFigures {
  double der = 0;
  double missed = 0;
  double false_alarm = 0;
  double confusion = 0;
  std::size_t hypothesis_speakers = 0;
};

// Frames of 10 ms; `collar_ms` either side of every reference boundary is not scored; the
// mapping of hypothesis to reference speakers is the one with the least confusion.
DerFigures diarization_error(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, std::uint64_t total_samples,
                             std::uint64_t collar_ms);

}  // namespace velto_core::speaker::testing
