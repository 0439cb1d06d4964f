#pragma once
// Voice activity: scores windows of 16 kHz mono audio and marks the ones that hold speech.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto_asr::vad {

inline constexpr std::size_t kVadWindow = 512;

struct VadFrame {
  std::optional<float> probability;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool is_speech = false;

  bool operator==(const VadFrame&) const = default;
};

// A run over audio that keeps growing, kept between calls so that each call scores only the
// new samples: the frames so far and the engine's memory after the last whole window. The
// stream's last, shorter window is scored from a copy of that memory and scored again once it
// is whole, exactly as a run over all the samples would score it.
struct VadState {
  std::uint32_t sample_rate = 0;
  std::uint64_t samples = 0;     // fed so far
  std::vector<VadFrame> frames;  // one per window; the last stands for `partial` while that holds samples
  std::vector<float> partial;    // the samples after the last whole window
  std::vector<float> memory;     // the engine's, after the last whole window; empty before the first
};

class VadEngine {
 public:
  virtual ~VadEngine() = default;
  virtual std::string_view name() const = 0;
  // One frame per window of 512 samples, in window order; every run starts afresh.
  [[nodiscard]] std::expected<std::vector<VadFrame>, std::string> run(std::span<const float> samples,
                                                                       std::uint32_t sample_rate);
  // Goes on with the run of `state` over the samples that follow those it has seen; its frames
  // are then those of a run over all of them. A fresh state takes the rate given here. After
  // an error the state is fresh again.
  [[nodiscard]] std::expected<std::span<const VadFrame>, std::string> resume(VadState& state,
                                                                             std::span<const float> more,
                                                                             std::uint32_t sample_rate);

 protected:
  [[nodiscard]] virtual std::expected<void, std::string> check_rate(std::uint32_t sample_rate) const;
  // The speech probability of one window (whole, or the stream's last and shorter one) scored
  // from the memory the window before it left; leaves the memory after it in `memory`.
  [[nodiscard]] virtual std::expected<float, std::string> score_window(std::span<const float> window,
                                                                       std::vector<float>& memory) = 0;
  virtual bool is_speech(float probability) const = 0;
};

// Below this speech probability in every window a detector is sure that nobody spoke; between
// it and the detector's threshold it doubts, and the recogniser decides. Quiet or unusual
// voices (a soft word, a synthesiser, a voice far from the microphone) score there, while a
// muted microphone, a room's hiss or a mains hum stay below a tenth.
inline constexpr float kSpeechDoubt = 0.15f;

// Whether anything in the frames may be speech: a window called speech, or one whose
// probability reaches the doubt. A detector that gives no probabilities is taken at its word.
bool speech_doubted(std::span<const VadFrame> frames);

// Whether the audio's level rises well above its own floor, as a voice does over a room's
// steady noise, however the detector scores it: by 10 dB, over about 100 ms. A muted
// microphone, a steady hiss or hum never does.
inline constexpr double kLevelRiseDb = 10.0;
bool level_rises(std::span<const float> samples);

// A voice-activity engine of one's own, or why none could be made.
using VadFactory = std::function<std::expected<std::unique_ptr<VadEngine>, std::string>()>;

}  // namespace velto_asr::vad
