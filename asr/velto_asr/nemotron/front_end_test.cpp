/*
 * Checks the log-mel front end against fixed frame counts, the known value of silence, a slow
 * double-precision calculation written out in the test, and its own entry point for partial runs.
 * Each test builds a filterbank with streaming_filterbank and hands it to compute_log_mel; the
 * last two take seeded noise, so a failure repeats.
 */
#include "velto_asr/nemotron/front_end.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

namespace velto_asr::nemotron {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

TEST(LogMel, FrameCounts) {
  const auto fb = streaming_filterbank();
  // The division rounds down: 159 samples give 1 + 0 = 1 frame, 160 give 1 + 1 = 2 and 8960 give 1
  // + 56 = 57.
  for (auto [samples, frames] : {std::pair<std::size_t, std::size_t>{0, 0}, {1, 1}, {159, 1}, {160, 2}, {8960, 57}}) {
    const std::vector<float> x(samples, 0.0f);
    EXPECT_EQ(compute_log_mel(fb, x).frames, frames) << samples;
  }
}

TEST(LogMel, SilenceIsTheLogGuard) {
  const auto fb = streaming_filterbank();
  const auto f = compute_log_mel(fb, std::vector<float>(1000, 0.0f));
  // With no energy in a band only the guard is left under the logarithm: ln(2^-24) = -24 *
  // 0.693147 = -16.6355.
  for (float v : f.data) EXPECT_NEAR(v, -16.6355f, 1e-4f);
}

// An independent reading of the definition in doubles: pre-emphasis, padding, a symmetric
// Hann window at the start of a 512-point buffer, the DFT's power, the filterbank, the log.
TEST(LogMel, MatchesTheDefinition) {
  const auto fb = streaming_filterbank();
  const auto x = noise(3000, 1);
  const auto f = compute_log_mel(fb, x);
  for (std::size_t frame : {0u, 1u, 7u, 18u}) {
    std::vector<double> buf(512, 0.0);
    for (std::size_t k = 0; k < 400; ++k) {
      // Frame 0 starts 256 samples before the signal, so its first 256 points stay zero. Frame 18,
      // the last of 3000 samples, covers 2624 to 3023 and runs 24 points past the end; both edges
      // are tested.
      const long s = static_cast<long>(frame * 160 + k) - 256;
      if (s < 0 || s >= static_cast<long>(x.size())) continue;
      const double y = s == 0 ? x[0] : x[s] - 0.97 * x[s - 1];
      buf[k] = y * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / 399.0));
    }
    std::vector<double> power(257);
    for (std::size_t bin = 0; bin < 257; ++bin) {
      std::complex<double> acc = 0.0;
      for (std::size_t n = 0; n < 512; ++n) acc += buf[n] * std::polar(1.0, -2 * std::numbers::pi * bin * n / 512.0);
      power[bin] = std::norm(acc);
    }
    for (std::size_t band = 0; band < 128; band += 9) {
      double mel = 0.0;
      for (std::size_t bin = 0; bin < 257; ++bin) mel += fb.at(band, bin) * power[bin];
      EXPECT_NEAR(f.at(band, frame), std::log(mel + std::pow(2.0, -24)), 2e-3) << frame << "/" << band;
    }
  }
}

TEST(LogMel, AnyRunOfFramesEqualsTheWholeComputation) {
  const auto fb = streaming_filterbank();
  const auto x = noise(5000, 2);
  const auto whole = compute_log_mel(fb, x);
  LogMelScratch scratch(fb);
  std::vector<float> part(128 * 10, 0.0f);
  // Frames 20 to 26 land in columns 3 to 9 of rows ten wide. The comparison is exact, not
  // approximate, and columns 0 to 2 must keep their zeros, which shows that nothing is written
  // before the offset.
  scratch.compute_frames(x, 20, 7, part.data(), 10, 3);
  for (std::size_t b = 0; b < 128; ++b) {
    for (std::size_t i = 0; i < 7; ++i) ASSERT_EQ(part[b * 10 + 3 + i], whole.at(b, 20 + i));
    for (std::size_t i : {0u, 1u, 2u}) ASSERT_EQ(part[b * 10 + i], 0.0f);
  }
}

}  // namespace
}  // namespace velto_asr::nemotron
