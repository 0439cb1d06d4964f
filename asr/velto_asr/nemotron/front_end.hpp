#pragma once
// The streaming front end: 128-band log-mel features of 16 kHz mono samples, one frame per
// 160 samples, as the streaming encoder was trained on them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "murrow/mel.hpp"

namespace velto_asr::nemotron {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kMelBands = 128;
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kFftBins = kFftSize / 2 + 1;
inline constexpr std::size_t kWindowLen = 400;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kPad = 256;
inline constexpr float kPreEmphasis = 0.97f;
inline constexpr float kLogGuard = 5.9604644775390625e-8f;  // 2^-24

// The filterbank of the streaming model: FFT size 512, 128 bands, 16 kHz.
murrow::MelFilterbank streaming_filterbank();

// Frames of N samples: 1 + N / 160, and none for no samples.
inline std::size_t frame_count(std::size_t samples) { return samples == 0 ? 0 : 1 + samples / kHop; }

// Log-mel features, 128 bands by `frames` columns, band-major.
struct Features {
  std::size_t frames = 0;
  std::vector<float> data;

  float at(std::size_t band, std::size_t frame) const { return data[band * frames + frame]; }
};

// The FFT plan and the buffers of one caller; not to be shared between threads.
class LogMelScratch {
 public:
  explicit LogMelScratch(const murrow::MelFilterbank& filterbank);
  ~LogMelScratch();
  LogMelScratch(LogMelScratch&&) noexcept;
  LogMelScratch& operator=(LogMelScratch&&) noexcept;

  // Writes frames [first, first + count) of the samples' features into `out`: band b of the
  // i-th frame goes to out[b * stride + offset + i]. Each frame equals the one that
  // compute_log_mel gives over the same samples.
  void compute_frames(std::span<const float> samples, std::size_t first, std::size_t count, float* out,
                      std::size_t stride, std::size_t offset);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

Features compute_log_mel(const murrow::MelFilterbank& filterbank, std::span<const float> samples);

}  // namespace velto_asr::nemotron
