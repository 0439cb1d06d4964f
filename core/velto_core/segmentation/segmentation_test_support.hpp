#pragma once
// For tests only: a voice-activity detector that calls loud windows speech, and a batch engine
// that reads words out of the audio, so tests script both frames and texts with samples.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/segmentation/regions.hpp"

namespace velto_core::segmentation::testing {

inline constexpr std::uint32_t kTestRate = 16000;

// Speech where the window's mean magnitude is above 0.05, doubted (0.3) above 0.02, as a soft
// voice is; every window scored is counted.
class LoudnessVad final : public VadEngine {
 public:
  std::size_t scored = 0;
  bool fail = false;
  std::string_view name() const override { return "loudness-vad"; }

 protected:
  [[nodiscard]] std::expected<float, std::string> score_window(std::span<const float> window, std::vector<float>&) override {
    ++scored;
    if (fail) return std::unexpected(std::string("session run failed"));
    // Indexing a raw pointer: the sanitizer tree is unoptimised, and the tests score millions
    // of windows.
    double sum = 0;
    const float* x = window.data();
    for (std::size_t i = 0, n = window.size(); i < n; ++i) sum += x[i] < 0 ? -x[i] : x[i];
    const auto level = static_cast<float>(sum / 512.0);
    return level > 0.05f ? 0.95f : level > 0.02f ? 0.3f : 0.02f;
  }
  bool is_speech(float probability) const override { return probability > 0.5f; }
};

// Audio of `ms` milliseconds at one level: 0 is silence, word k is the level k / 100.
inline std::vector<float> tone(std::uint32_t ms, int word) {
  return std::vector<float>(static_cast<std::size_t>(ms) * kTestRate / 1000, static_cast<float>(word) / 100.0f);
}
inline std::vector<float> cat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads one word per run of equal non-zero levels (at least 100 ms long).
class WordEngine final : public velto_asr::AsrEngine {
 public:
  WordEngine(std::string model, std::map<int, std::string> words, std::shared_ptr<int> calls)
      : model_(std::move(model)), words_(std::move(words)), calls_(std::move(calls)) {}
  std::function<bool()> fail_now;
  std::string_view name() const override { return "word-engine"; }
  std::string_view model_id() const override { return model_; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return true; }
  [[nodiscard]] std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float> samples) override {
    ++*calls_;
    if (fail_now && fail_now()) return std::unexpected(velto_asr::AsrError::inference_failed("Model error: broken"));
    velto_asr::AsrTranscript t;
    t.backend = "word-engine";
    t.model_id = model_;
    std::size_t i = 0;
    while (i < samples.size()) {
      const int level = static_cast<int>(std::lround(samples[i] * 100));
      std::size_t j = i;
      while (j < samples.size() && static_cast<int>(std::lround(samples[j] * 100)) == level) ++j;
      if (level != 0 && (j - i) >= kTestRate / 10) {
        auto it = words_.find(level);
        const std::string w = it == words_.end() ? "?" : it->second;
        const std::string piece = (t.text.empty() ? "" : " ") + w;
        t.text += piece;
        t.pieces.push_back({piece, static_cast<std::uint32_t>(i * 1000 / kTestRate),
                            static_cast<std::uint32_t>(j * 1000 / kTestRate)});
      }
      i = j;
    }
    return t;
  }

 private:
  std::string model_;
  std::map<int, std::string> words_;
  std::shared_ptr<int> calls_;
};

inline std::shared_ptr<asr::AsrLifecycle> word_lifecycle(std::map<int, std::string> words, std::shared_ptr<int> calls,
                                                         std::function<bool()> fail_now = {}) {
  auto loader = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
      [words, calls, fail_now](std::string_view id) -> std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError> {
        auto e = std::make_unique<WordEngine>(std::string(id), words, calls);
        e->fail_now = fail_now;
        return e;
      });
  return asr::asr_lifecycle_new(loader, std::nullopt);
}

}  // namespace velto_core::segmentation::testing
