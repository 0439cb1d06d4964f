/*
 * Feeds the counters and meters with made-up calls and checks the figures read back, with inputs
 * placed at the edges of ranks, windows and bins.
 */
#include "velto_core/meeting/echo/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velto_core::meeting::echo {
namespace {

TEST(EchoStats, ComputeP95FallsInTheBucketThatReachesNinetyFivePercent) {
  EXPECT_FALSE(compute_p95_us(EchoCounters{}));
  struct Case {
    int fast;
    int slow;
    std::uint64_t slow_ns;
    std::uint32_t p95;
  };
  // With 20 calls the rank is 19: 19 fast calls reach it in the first bucket, while 18 leave it to
  // the slow ones past the last bound. With 21 calls the rank is 20, which the 120 us calls reach
  // in the 200 us bucket.
  for (const auto& c : {Case{19, 1, 9'000'000, 50}, Case{18, 2, 8'500'000, 4294967295u}, Case{1, 20, 120'000, 200}}) {
    EchoCounters k;
    for (int i = 0; i < c.fast; ++i) echo_counters_add_call(k, 40'000, 128);
    for (int i = 0; i < c.slow; ++i) echo_counters_add_call(k, c.slow_ns, 100);
    EXPECT_EQ(compute_p95_us(k), c.p95) << c.fast << "+" << c.slow;
    EXPECT_EQ(k.blocks, static_cast<std::uint64_t>(c.fast + c.slow));
    EXPECT_EQ(k.processed_samples, static_cast<std::uint64_t>(c.fast * 128 + c.slow * 100));
  }
}

TEST(EchoStats, RemovedEchoIsTheMedianWindow) {
  RemovedDbMeter m;
  EXPECT_FALSE(removed_db_median(m));
  // Windows close at 1600 samples; microphone-to-output ratios of 5.04, 9.96 and 30 dB.
  for (const double db : {5.04, 9.96, 30.0}) {
    for (int i = 0; i < 12; ++i) removed_db_add(m, 1.0, 0.0, 128);  // 1536 samples: still open
    // The thirteenth call closes the window at 1664 samples. It brings only output energy, scaled
    // against the 12.0 of microphone energy already summed, so the ratio is exactly `db`.
    removed_db_add(m, 0.0, std::pow(10.0, -db / 10.0) * 12.0, 128);
  }
  ASSERT_EQ(m.windows, 3u);
  EXPECT_EQ((*m.histogram)[250], 1u);
  EXPECT_EQ((*m.histogram)[299], 1u);
  EXPECT_NEAR(*removed_db_median(m), 9.95f, 1e-4f);

  // A silent output lands in the last bin; a silent microphone is not counted.
  RemovedDbMeter z;
  removed_db_add(z, 0.0, 1.0, 1600);
  EXPECT_EQ(z.windows, 0u);
  removed_db_add(z, 2.0, 0.0, 1600);
  // The centre of the last bin: 1199.5 * 0.1 - 20.
  EXPECT_NEAR(*removed_db_median(z), 99.95f, 1e-4f);
}

TEST(EchoStats, LagSummaryFromHistory) {
  EXPECT_FALSE(lag_summary({}));
  // Sorted, the history is -11, -3, 7, 42; index 4 / 2 gives 7.
  EXPECT_EQ(lag_summary({42, -11, 7, -3}), (trace::EchoLag{7, -11, 42, 4}));
}

}  // namespace
}  // namespace velto_core::meeting::echo
