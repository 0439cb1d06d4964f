#pragma once
// The Silero voice-activity model, carried in the program and run on the CPU.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "velto_asr/vad/vad.hpp"

namespace Ort {
struct Session;
}

namespace velto_asr::vad {

inline constexpr std::uint32_t kSileroSampleRate = 16000;
inline constexpr std::size_t kSileroWindow = 512;
// Samples of the previous window put in front of each window (zeros before the first).
inline constexpr std::size_t kSileroContext = 64;
inline constexpr std::size_t kSileroStateLen = 256;

// The model bytes embedded in the program.
std::span<const std::uint8_t> silero_vad_model_bytes();

class SileroVad final : public VadEngine {
 public:
  SileroVad(std::unique_ptr<Ort::Session> session, float threshold);
  ~SileroVad() override;
  SileroVad(SileroVad&&) noexcept;
  SileroVad& operator=(SileroVad&&) noexcept;

  std::string_view name() const override;
  float threshold() const { return threshold_; }

 protected:
  [[nodiscard]] std::expected<void, std::string> check_rate(std::uint32_t sample_rate) const override;
  // The memory is the model's recurrent state followed by the last samples of the window.
  [[nodiscard]] std::expected<float, std::string> score_window(std::span<const float> window,
                                                               std::vector<float>& memory) override;
  bool is_speech(float probability) const override { return probability > threshold_; }

 private:
  std::unique_ptr<Ort::Session> session_;
  float threshold_;
};

// Loads the embedded model; the application passes threshold 0.5.
[[nodiscard]] std::expected<SileroVad, std::string> load_silero_vad(float threshold);

}  // namespace velto_asr::vad
