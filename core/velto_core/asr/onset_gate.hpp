#pragma once
// Holds a streaming dictation's audio back from the recogniser until the voice-activity detector
// first hears speech: a dictation of silence never reaches it, and leading silence is cut to a
// short pad. From the onset on every sample passes.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velto_asr/vad/vad.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::asr {

class SpeechOnsetGate {
 public:
  // Without a detector every sample passes and the decision is `degraded`.
  explicit SpeechOnsetGate(std::unique_ptr<velto_asr::vad::VadEngine> vad, std::uint32_t pad_ms = 200);

  // What of the audio so far goes to the recogniser now: nothing before the onset, then the pad
  // before it and all that follows. A detector that fails opens the gate for good.
  std::vector<float> admit(std::span<const float> chunk);
  // `silence` until speech was heard, then `trimmed`; `degraded` when the detector was missing
  // or failed, so that everything passed.
  trace::VadDecision decision() const;

 private:
  std::unique_ptr<velto_asr::vad::VadEngine> vad_;
  velto_asr::vad::VadState run_;
  std::uint64_t pad_samples_;
  std::vector<float> held_;
  std::uint64_t held_start_ = 0;  // the stream position of held_[0]
  std::size_t scanned_ = 0;       // frames already looked at, whole windows only
  bool open_ = false;
  bool degraded_ = false;
};

}  // namespace velto_core::asr
