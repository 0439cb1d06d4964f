/*
 * Runs five signals through RealFft512 and KissFFT and compares the results in both directions.
 * Each signal's forward spectrum is checked bin by bin, then changed at its two ends and handed to
 * both inverses, whose outputs must agree with each other and, divided by 512, with the signal.
 */
#include "velto_core/capture/real_fft512.hpp"

#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <cmath>
#include <random>
#include <vector>

namespace velto_core::capture {
namespace {

// Against KissFFT, the transforms the denoiser used before, on signals that reach every bin and
// both ends of the spectrum.
TEST(RealFft512Test, MatchesKissFftBothWays) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise;
  std::vector<std::pair<const char*, std::vector<float>>> signals;
  std::vector<float> x(512);
  for (auto& v : x) v = noise(rng);
  signals.emplace_back("noise", x);
  x.assign(512, 0.0f);
  x[0] = 1.0f;
  signals.emplace_back("impulse at 0", x);
  x.assign(512, 0.0f);
  // The last sample is odd-numbered, so it lands in the imaginary half of the packed data, while
  // the impulse at 0 lands in the real half.
  x[511] = 1.0f;
  signals.emplace_back("impulse at 511", x);
  // Samples alternate between 1.25 and -0.75, which gives 128 in bin 0 and 512 in bin 256.
  for (std::size_t n = 0; n < 512; ++n) x[n] = (n % 2 == 0 ? 1.0f : -1.0f) + 0.25f;  // Nyquist and DC
  signals.emplace_back("nyquist", x);
  // At 0.3 radians a sample the tone falls between bins 24 and 25, so it spreads over its
  // neighbours.
  for (std::size_t n = 0; n < 512; ++n) x[n] = std::sin(0.3f * static_cast<float>(n)) * 0.5f;
  signals.emplace_back("sine", x);

  kiss_fftr_cfg fwd = kiss_fftr_alloc(512, 0, nullptr, nullptr);
  kiss_fftr_cfg inv = kiss_fftr_alloc(512, 1, nullptr, nullptr);
  // One object serves all signals and both directions, so values left over from an earlier call
  // would show up as a mismatch.
  RealFft512 fft;
  for (const auto& [name, in] : signals) {
    SCOPED_TRACE(name);
    std::vector<kiss_fft_cpx> want(257);
    kiss_fftr(fwd, in.data(), want.data());
    std::vector<std::complex<float>> got(257);
    fft.forward(std::span<const float, 512>(in.data(), 512), std::span<std::complex<float>, 257>(got.data(), 257));
    for (std::size_t k = 0; k < 257; ++k) {
      EXPECT_NEAR(got[k].real(), want[k].r, 1e-4f) << "bin " << k;
      EXPECT_NEAR(got[k].imag(), want[k].i, 1e-4f) << "bin " << k;
    }
    // A spectrum whose bins 0 and 256 carry imaginary parts, which neither inverse reads.
    got[0].imag(3.0f);
    got[256].imag(-2.0f);
    std::vector<kiss_fft_cpx> spectrum(257);
    for (std::size_t k = 0; k < 257; ++k) spectrum[k] = {got[k].real(), got[k].imag()};
    std::vector<float> back_kiss(512), back(512);
    kiss_fftri(inv, spectrum.data(), back_kiss.data());
    fft.inverse(std::span<const std::complex<float>, 257>(got.data(), 257), std::span<float, 512>(back.data(), 512));
    for (std::size_t n = 0; n < 512; ++n) {
      // The outputs are 512 times the signal, so this tolerance is about 4e-6 at the signal's own
      // scale.
      EXPECT_NEAR(back[n], back_kiss[n], 2e-3f) << "sample " << n;
      EXPECT_NEAR(back[n] / 512.0f, in[n], 1e-5f) << "sample " << n;
    }
  }
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
}

}  // namespace
}  // namespace velto_core::capture
