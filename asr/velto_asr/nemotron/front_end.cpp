/*
 * Turns audio samples into log-mel features, one column per hop of the signal. Each frame is
 * pre-emphasised, windowed, transformed to a power spectrum, summed per mel band and put through a
 * logarithm. The scratch object builds its window and band tables once and reuses its work buffers
 * for every frame, so two threads must not share one at the same time. A caller can fill part of a
 * larger matrix frame by frame, or have the whole signal done in one call.
 */
#include "velto_asr/nemotron/front_end.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "murrow/fft.hpp"

namespace velto_asr::nemotron {

// The filterbank is sparse (each band spans a few bins), so each band keeps only its
// non-zero run; zero weights add nothing to the sums, which stay in bin order.
struct LogMelScratch::Plan {
  murrow::RealFft fft{kFftSize};
  std::array<float, kWindowLen> window{};
  std::array<float, kFftSize> buffer{};
  std::array<std::complex<float>, kFftBins> spectrum{};
  std::array<float, kFftBins> power{};
  struct Band {
    std::size_t first = 0;
    std::vector<float> weights;
  };
  std::vector<Band> bands;

  // The bank must have no more than kFftBins bins, because band positions later index the power
  // array directly.
  explicit Plan(const murrow::MelFilterbank& fb) {
    for (std::size_t k = 0; k < kWindowLen; ++k) {
      // Dividing by the length minus one makes the window symmetric, with zero at both ends.
      const float arg = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(kWindowLen - 1);
      window[k] = 0.5f - 0.5f * std::cos(arg);
    }
    bands.resize(fb.bands);
    for (std::size_t b = 0; b < fb.bands; ++b) {
      // Starts as an empty run. Weights at bins 3 to 5 give lo 3 and hi 6; a band of zeros keeps
      // lo above hi and stores nothing.
      std::size_t lo = fb.bins, hi = 0;
      for (std::size_t k = 0; k < fb.bins; ++k) {
        if (fb.at(b, k) != 0.0f) {
          lo = std::min(lo, k);
          hi = k + 1;
        }
      }
      if (lo < hi) {
        bands[b].first = lo;
        bands[b].weights.assign(fb.row(b) + lo, fb.row(b) + hi);
      }
    }
  }
};

murrow::MelFilterbank streaming_filterbank() { return murrow::mel_filterbank(kFftSize, kMelBands, kSampleRate); }

LogMelScratch::LogMelScratch(const murrow::MelFilterbank& filterbank) : plan_(std::make_unique<Plan>(filterbank)) {}
// Defined here because the unique_ptr needs the complete Plan to destroy it.
LogMelScratch::~LogMelScratch() = default;
LogMelScratch::LogMelScratch(LogMelScratch&&) noexcept = default;
LogMelScratch& LogMelScratch::operator=(LogMelScratch&&) noexcept = default;

// Frames count from the start of `x`, so `x` must begin at the signal's start. Band b of the i-th
// frame goes to out[b * stride + offset + i], so offset + count must not exceed the stride.
void LogMelScratch::compute_frames(std::span<const float> x, std::size_t first, std::size_t count, float* out,
                                   std::size_t stride, std::size_t offset) {
  Plan& p = *plan_;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t f = first + i;
    p.buffer.fill(0.0f);
    // Padded sample f*160 + k is signal sample f*160 + k - 256, pre-emphasised.
    for (std::size_t k = 0; k < kWindowLen; ++k) {
      const std::size_t padded = f * kHop + k;
      // The first test guards the unsigned subtraction in the second. In frame 1, k = 96 gives
      // 256, which is signal sample 0; earlier k stay zero.
      if (padded < kPad || padded - kPad >= n) continue;
      const std::size_t s = padded - kPad;
      const float y = s == 0 ? x[0] : x[s] - kPreEmphasis * x[s - 1];
      p.buffer[k] = y * p.window[k];
    }
    (void)p.fft.forward(p.buffer, p.spectrum);  // sizes match the plan, so it cannot fail
    for (std::size_t k = 0; k < kFftBins; ++k) {
      const float re = p.spectrum[k].real();
      const float im = p.spectrum[k].imag();
      p.power[k] = re * re + im * im;
    }
    for (std::size_t b = 0; b < p.bands.size(); ++b) {
      const auto& band = p.bands[b];
      float sum = 0.0f;
      for (std::size_t j = 0; j < band.weights.size(); ++j) sum += band.weights[j] * p.power[band.first + j];
      // The guard keeps the logarithm finite when a band has no energy.
      out[b * stride + offset + i] = std::log(sum + kLogGuard);
    }
  }
}

Features compute_log_mel(const murrow::MelFilterbank& filterbank, std::span<const float> samples) {
  Features features;
  features.frames = frame_count(samples.size());
  features.data.resize(filterbank.bands * features.frames);
  if (features.frames == 0) return features;
  LogMelScratch scratch(filterbank);
  scratch.compute_frames(samples, 0, features.frames, features.data.data(), features.frames, 0);
  return features;
}

}  // namespace velto_asr::nemotron
