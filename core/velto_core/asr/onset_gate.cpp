#include "velto_core/asr/onset_gate.hpp"

#include <algorithm>

#include "velto_base/logging/log.hpp"

namespace velto_core::asr {
namespace {
constexpr std::uint32_t kRate = 16000;
}  // namespace

SpeechOnsetGate::SpeechOnsetGate(std::unique_ptr<velto_asr::vad::VadEngine> vad, std::uint64_t max_held_samples)
    : vad_(std::move(vad)), max_held_(std::max<std::uint64_t>(max_held_samples, kRate)), degraded_(!vad_) {}

std::vector<float> SpeechOnsetGate::admit(std::span<const float> chunk) {
  if (open_ || degraded_) return {chunk.begin(), chunk.end()};
  held_.insert(held_.end(), chunk.begin(), chunk.end());
  auto frames = vad_->resume(run_, chunk, kRate);
  if (!frames) {
    velto_base::logging::warn("velto_core::asr", "the dictation's speech gate failed; the audio goes to the recogniser untrimmed",
                              {{"vad_engine", vad_->name()}, {"error", frames.error()}});
    degraded_ = true;
    trim_held();
    return std::exchange(held_, {});
  }
  // The last window may still be short and be scored again once whole.
  const std::size_t whole = run_.partial.empty() ? frames->size() : frames->size() - 1;
  const auto fresh = frames->subspan(std::min(scanned_, frames->size()));
  doubted_ = doubted_ || velto_asr::vad::speech_doubted(fresh);
  const bool heard = std::any_of(fresh.begin(), fresh.end(), [](const velto_asr::vad::VadFrame& f) { return f.is_speech; });
  scanned_ = whole;
  if (heard) {
    // From the press on: the detector may have heard the first words late, or not at all.
    open_ = true;
    trim_held();
    return std::exchange(held_, {});
  }
  // A dictation held past the bound keeps its latest audio; trimmed once it is twice that, so
  // that a long wait does not move the whole of it at every chunk.
  if (held_.size() > 2 * max_held_) trim_held();
  return {};
}

void SpeechOnsetGate::trim_held() {
  if (held_.size() > max_held_) held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_.size() - max_held_));
}

std::vector<float> SpeechOnsetGate::finish() {
  if (open_ || degraded_) return {};
  trim_held();
  if (!(doubted_ || velto_asr::vad::level_rises(held_))) return {};
  fed_doubt_ = true;
  return std::exchange(held_, {});
}

trace::VadDecision SpeechOnsetGate::decision() const {
  if (degraded_) return trace::VadDecision::Degraded;
  if (open_) return trace::VadDecision::Trimmed;
  return fed_doubt_ ? trace::VadDecision::Dropped : trace::VadDecision::Silence;
}

}  // namespace velto_core::asr
