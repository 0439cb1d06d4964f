#pragma once
// Slaney mel filterbank, shared by the TDT feature extractor and the streaming front end.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace murrow {

// One row per mel band, one column per FFT bin (fft_size / 2 + 1), row-major.
struct MelFilterbank {
  std::size_t bands = 0;
  std::size_t bins = 0;
  std::vector<float> weights;

  float at(std::size_t band, std::size_t bin) const { return weights[band * bins + bin]; }
  const float* row(std::size_t band) const { return weights.data() + band * bins; }
};

// Slaney mel scale with Slaney area normalisation, computed in doubles and stored as floats.
MelFilterbank mel_filterbank(std::size_t fft_size, std::size_t mel_bands, std::uint32_t sample_rate);

// The scale's conversions, exposed for checking band edges.
double hz_to_mel(double hz);
double mel_to_hz(double mel);

}  // namespace murrow
