#pragma once
// Holds a streaming dictation's audio back from the recogniser until the voice-activity detector
// hears speech: a dictation of silence never reaches it. Nothing heard is lost: once the detector
// hears speech, the recogniser gets the dictation from the press on; and a dictation that the
// detector never called speech but doubts (a soft or unusual voice) goes to the recogniser whole
// at its end, which decides.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velto_asr/vad/vad.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::asr {

class SpeechOnsetGate {
 public:
  // Without a detector every sample passes and the decision is `degraded`. At most
  // `max_held_samples` wait for the detector (the latest of them); a minute by default.
  explicit SpeechOnsetGate(std::unique_ptr<velto_asr::vad::VadEngine> vad, std::uint64_t max_held_samples = 60 * 16000);

  // What of the audio so far goes to the recogniser now: nothing before speech is heard, then
  // all that was held since the press, and from there on every sample. A detector that fails
  // opens the gate for good.
  std::vector<float> admit(std::span<const float> chunk);
  // The capture ended: the held audio when the detector doubted it, else nothing.
  std::vector<float> finish();
  // `silence` while nothing was heard (and at the end when the detector was sure), `trimmed`
  // once speech was heard, `dropped` when the doubted audio went to the recogniser at the end;
  // `degraded` when the detector was missing or failed, so that everything passed.
  trace::VadDecision decision() const;

 private:
  // Keeps the latest `max_held_` samples of the held audio.
  void trim_held();
  std::unique_ptr<velto_asr::vad::VadEngine> vad_;
  velto_asr::vad::VadState run_;
  std::uint64_t max_held_;
  std::vector<float> held_;
  std::size_t scanned_ = 0;  // frames already looked at, whole windows only
  bool open_ = false;
  bool doubted_ = false;
  bool fed_doubt_ = false;
  bool degraded_ = false;
};

}  // namespace velto_core::asr
