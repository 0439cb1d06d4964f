/*
 * Supplies a test dictation with its voice detector and its audio. Each call of the factory loads
 * a new detector and passes a load error on.
 */
#include "velto_core/pipeline_runner/testing/dictation_run.hpp"

#include <algorithm>

#include "velto_asr/vad/silero_vad.hpp"

namespace velto_core::pipeline_runner::testing {

segmentation::VadFactory silero_vad_factory() {
  return []() -> std::expected<std::unique_ptr<segmentation::VadEngine>, std::string> {
    auto v = velto_asr::vad::load_silero_vad(0.5f);
    if (!v) return std::unexpected(v.error());
    return std::make_unique<velto_asr::vad::SileroVad>(std::move(*v));
  };
}

void send_capture(velto_base::thread::Sender<std::vector<float>>& tap, const std::vector<float>& audio) {
  // The last chunk may be short: 700 samples go out as 320, 320 and 60. Empty audio sends nothing.
  for (std::size_t i = 0; i < audio.size(); i += 320) {
    tap.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                                audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 320))));
  }
}

}  // namespace velto_core::pipeline_runner::testing
