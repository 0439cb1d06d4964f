/*
 * Builds triangular mel filters by spacing band edges evenly on the mel scale, converting them
 * back to Hz and weighting each FFT bin by its place between them.
 */
#include "murrow/mel.hpp"

#include <algorithm>
#include <cmath>

namespace murrow {
namespace {

constexpr double kHzPerMel = 200.0 / 3.0;
constexpr double kBreakHz = 1000.0;
// Computed, not written as 15: the reference scale carries the rounding of this division.
const double kBreakMel = kBreakHz / kHzPerMel;
// 27 mels span a factor of 6.4 above the break, so 6400 Hz lies at 15 + 27 = 42.
const double kLogStep = std::log(6.4) / 27.0;

}  // namespace

double hz_to_mel(double hz) {
  if (hz < kBreakHz) return hz / kHzPerMel;
  return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

double mel_to_hz(double mel) {
  if (mel < kBreakMel) return mel * kHzPerMel;
  return kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
}

MelFilterbank mel_filterbank(std::size_t fft_size, std::size_t mel_bands, std::uint32_t sample_rate) {
  MelFilterbank fb;
  fb.bands = mel_bands;
  fb.bins = fft_size / 2 + 1;
  fb.weights.assign(fb.bands * fb.bins, 0.0f);
  // An FFT size of 0 would divide by zero below; its weights stay all zero.
  if (mel_bands == 0 || fft_size == 0) return fb;

  const double top = hz_to_mel(static_cast<double>(sample_rate) / 2.0);
  // Band m uses edges m, m + 1 and m + 2, so 128 bands need 130 edges.
  std::vector<double> edges(mel_bands + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = mel_to_hz(static_cast<double>(i) * top / static_cast<double>(mel_bands + 1));
  }
  std::vector<double> freqs(fb.bins);
  for (std::size_t k = 0; k < fb.bins; ++k) {
    freqs[k] = static_cast<double>(k) * static_cast<double>(sample_rate) / static_cast<double>(fft_size);
  }
  for (std::size_t m = 0; m < mel_bands; ++m) {
    const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    // A triangle of height 1 has area (hi - lo) / 2; this factor brings it to 1.
    const auto norm = static_cast<float>(2.0 / (hi - lo));
    float* row = fb.weights.data() + m * fb.bins;
    for (std::size_t k = 0; k < fb.bins; ++k) {
      const double up = (freqs[k] - lo) / (mid - lo);
      const double down = (hi - freqs[k]) / (hi - mid);
      // The lower of the two slopes forms the triangle; outside lo to hi one of them is negative
      // and is cut to 0.
      const auto w = static_cast<float>(std::max(0.0, std::min(up, down)));
      row[k] = w * norm;
    }
  }
  return fb;
}

}  // namespace murrow
