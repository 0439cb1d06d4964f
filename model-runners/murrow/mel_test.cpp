#include "murrow/mel.hpp"

#include <gtest/gtest.h>

namespace murrow {
namespace {

TEST(MelFilterbank, SlaneyScaleBandEdges) {
  const double top = hz_to_mel(8000.0);
  EXPECT_DOUBLE_EQ(top, 45.245640471924965);
  EXPECT_DOUBLE_EQ(mel_to_hz(top), 7999.999999999998);
  EXPECT_DOUBLE_EQ(mel_to_hz(128.0 * top / 129.0), 7809.394617501089);
  // Linear below the break, logarithmic above, continuous at it.
  EXPECT_DOUBLE_EQ(hz_to_mel(500.0), 7.5);
  EXPECT_NEAR(mel_to_hz(hz_to_mel(1000.0)), 1000.0, 1e-9);
}

TEST(MelFilterbank, ShapeZeroBinAndAreaNormalisation) {
  const MelFilterbank fb = mel_filterbank(512, 128, 16000);
  ASSERT_EQ(fb.bands, 128u);
  ASSERT_EQ(fb.bins, 257u);
  ASSERT_EQ(fb.weights.size(), 128u * 257u);
  for (std::size_t m = 0; m < fb.bands; ++m) EXPECT_EQ(fb.at(m, 0), 0.0f) << m;
  // Each triangle has unit area in Hz; bands many bins wide show it in their discrete sum.
  for (std::size_t m : {60u, 100u, 127u}) {
    double sum = 0;
    for (std::size_t k = 0; k < fb.bins; ++k) {
      EXPECT_GE(fb.at(m, k), 0.0f);
      sum += fb.at(m, k);
    }
    EXPECT_NEAR(sum * 16000.0 / 512.0, 1.0, 0.05) << m;
  }
}

}  // namespace
}  // namespace murrow
