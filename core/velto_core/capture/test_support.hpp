/*
 * Reads model files and makes and measures test tones.
 */
#pragma once
// Helpers shared by the capture tests.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace velto_core::capture::testing {

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> read_model(const std::string& name) {
  std::ifstream in(std::string(VELTO_TEST_MODELS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns n frames, interleaved, with the same value in each channel. offset counts frames and
// continues a tone across blocks: n = 480 followed by offset = 480 joins without a jump in phase.
inline std::vector<float> sine(double freq, double rate, std::size_t n, double amp, std::size_t channels = 1,
                               std::size_t offset = 0) {
  std::vector<float> out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i + offset) / rate));
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

// Sums in double to keep precision over long buffers; an empty buffer gives 0.
inline double rms(const float* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0 : std::sqrt(s / static_cast<double>(n));
}

}  // namespace velto_core::capture::testing
