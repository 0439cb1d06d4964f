/*
 * Compares the transform with a directly summed DFT in double precision, and checks that a wrongly
 * sized output is refused.
 */
#include "murrow/fft.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace murrow {
namespace {

TEST(RealFft, MatchesTheDefinition) {
  RealFft fft(512);
  ASSERT_EQ(fft.bins(), 257u);
  std::vector<float> in(512);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = std::sin(2 * std::numbers::pi_v<float> * 8 * i / 512.0f) + 0.25f * std::cos(0.37f * i) + 0.5f;
  }
  std::vector<std::complex<float>> out(257);
  ASSERT_TRUE(fft.forward(in, out));
  // Covers both ends of the spectrum, 0 and 256, the sine's own bin 8, and two others.
  for (std::size_t k : {0u, 1u, 8u, 100u, 256u}) {
    std::complex<double> want = 0;
    for (std::size_t n = 0; n < 512; ++n) want += double(in[n]) * std::polar(1.0, -2 * std::numbers::pi * k * n / 512.0);
    EXPECT_NEAR(out[k].real(), want.real(), 1e-2) << k;
    EXPECT_NEAR(out[k].imag(), want.imag(), 1e-2) << k;
  }
  // Room for 10 bins where 257 are needed.
  std::vector<std::complex<float>> wrong(10);
  EXPECT_FALSE(fft.forward(in, wrong));
}

}  // namespace
}  // namespace murrow
