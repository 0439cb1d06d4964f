#pragma once
// For tests only: a voice the detector doubts. The clip is scaled down until the detector no
// longer calls any window speech but still doubts one, as it does a soft or distant voice.
#include <algorithm>
#include <vector>

#include "velto_asr/vad/vad.hpp"

namespace velto_asr::testing {

// Empty when no level of the clip is doubted.
inline std::vector<float> doubted_voice(vad::VadEngine& detector, const std::vector<float>& audio, float threshold = 0.5f) {
  for (float scale = 0.5f; scale > 1e-4f; scale *= 0.7f) {
    std::vector<float> soft = audio;
    for (auto& v : soft) v *= scale;
    auto frames = detector.run(soft, 16000);
    if (!frames) return {};
    float top = 0;
    for (const auto& f : *frames) top = std::max(top, f.probability.value_or(0.0f));
    if (top < threshold && top >= vad::kSpeechDoubt) return soft;
  }
  return {};
}

}  // namespace velto_asr::testing
