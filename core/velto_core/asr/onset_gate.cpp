#include "velto_core/asr/onset_gate.hpp"

#include <algorithm>

#include "velto_base/logging/log.hpp"

namespace velto_core::asr {
namespace {
constexpr std::uint32_t kRate = 16000;
}  // namespace

SpeechOnsetGate::SpeechOnsetGate(std::unique_ptr<velto_asr::vad::VadEngine> vad, std::uint32_t pad_ms)
    : vad_(std::move(vad)), pad_samples_(std::uint64_t{pad_ms} * kRate / 1000), degraded_(!vad_) {}

std::vector<float> SpeechOnsetGate::admit(std::span<const float> chunk) {
  if (open_ || degraded_) return {chunk.begin(), chunk.end()};
  held_.insert(held_.end(), chunk.begin(), chunk.end());
  auto frames = vad_->resume(run_, chunk, kRate);
  if (!frames) {
    velto_base::logging::warn("velto_core::asr", "the dictation's speech gate failed; the audio goes to the recogniser untrimmed",
                              {{"vad_engine", vad_->name()}, {"error", frames.error()}});
    degraded_ = true;
    return std::exchange(held_, {});
  }
  for (std::size_t i = scanned_; i < frames->size(); ++i) {
    const auto& f = (*frames)[i];
    if (!f.is_speech) continue;
    open_ = true;
    const std::uint64_t onset = std::uint64_t{f.start_ms} * kRate / 1000;
    const std::uint64_t from = std::max(held_start_, onset > pad_samples_ ? onset - pad_samples_ : 0);
    std::vector<float> out(held_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from - held_start_, held_.size())),
                           held_.end());
    held_.clear();
    return out;
  }
  // The last window may still be short and be scored again once whole.
  scanned_ = run_.partial.empty() ? frames->size() : frames->size() - 1;
  // Only the pad before a possible onset is worth keeping.
  if (held_.size() > pad_samples_) {
    const auto drop = held_.size() - pad_samples_;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    held_start_ += drop;
  }
  return {};
}

trace::VadDecision SpeechOnsetGate::decision() const {
  if (degraded_) return trace::VadDecision::Degraded;
  return open_ ? trace::VadDecision::Trimmed : trace::VadDecision::Silence;
}

}  // namespace velto_core::asr
