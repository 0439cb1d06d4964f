// Sparse clock anchors against an anchor for every block, on a four-hour track timing made
// the way the capture makes one.
#include "velto_core/meeting/timeline/clock_anchors.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velto_core::meeting::timeline {
namespace {

struct Block {
  std::uint64_t start = 0;
  std::uint64_t host_ms = 0;
};

// A meeting track's blocks: a 48 kHz device whose clock runs 80 ppm fast delivers 10 ms
// buffers, read a little late by the worker (now and then much later); the chain hands the
// denoiser's 256-sample hops on as they complete, stamped with the time they were read. A few
// stalls are filled with silence stamped at the end of the stall, one long stall leaves a step,
// and a lost device is opened again, whose new capture run counts its time from 0.
std::vector<Block> four_hour_timing() {
  std::mt19937_64 rng(20261219);
  std::exponential_distribution<double> late(1.0);       // ms
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Block> blocks;
  double device_ms = 0;         // host time of the device's next buffer
  double run_origin_ms = 0;     // host time the current capture run opened
  std::uint64_t captured = 0;   // 16 kHz samples that reached the denoiser
  std::uint64_t emitted = 0;    // samples handed on
  const double period_ms = 10.0 / (1 + 80e-6);
  constexpr double kHours = 4;
  std::uint64_t n = 0;
  while (device_ms < kHours * 3600e3) {
    ++n;
    device_ms += period_ms;
    double read_ms = device_ms + late(rng) + (unit(rng) < 0.005 ? 5 + 35 * unit(rng) : 0.0);
    if (n % 215000 == 0) {
      // A stall: the worker finds the buffers missing and fills silence for them.
      const double stall_ms = 300 + 1700 * unit(rng);
      device_ms += stall_ms;
      read_ms += stall_ms;
      const auto fill = static_cast<std::uint64_t>(stall_ms * 16);
      blocks.push_back({emitted, static_cast<std::uint64_t>(read_ms - run_origin_ms)});
      captured += fill;
      emitted += fill;
    }
    if (n == 700000) device_ms += 45000;  // the worker itself did not run: no silence, a step
    if (n == 1100000) run_origin_ms = device_ms - 150;  // the device came back in a new run
    captured += 160;
    while (captured - emitted >= 512) {
      blocks.push_back({emitted, static_cast<std::uint64_t>(read_ms - run_origin_ms)});
      emitted += 256;
    }
  }
  return blocks;
}

TEST(ClockAnchors, AFourHourTrackKeepsFewAnchorsAndTheSameTimesWithinTheTolerance) {
  const auto blocks = four_hour_timing();
  std::vector<ClockAnchor> every;
  ClockAnchors kept;
  for (const auto& b : blocks) {
    if (every.empty() || every.back().sample < b.start) every.push_back({b.start, b.host_ms});
    kept.add(b.start, b.host_ms);
  }
  ASSERT_GT(every.size(), 800'000u);
  EXPECT_LT(kept.points().size(), every.size() / 100) << kept.points().size() << " of " << every.size();
  EXPECT_EQ(kept.points().front(), every.front());
  EXPECT_EQ(kept.points().back(), every.back());

  auto worst = [&](std::uint64_t sample) {
    const auto a = timeline_sample_to_ms(every, sample);
    const auto b = timeline_sample_to_ms(kept.points(), sample);
    EXPECT_TRUE(a && b);
    return a > b ? *a - *b : *b - *a;
  };
  std::uint64_t largest = 0;
  // Both answers are straight between two blocks, so they differ most at a block's start;
  // every third start and every third midpoint keep the test quick.
  for (std::size_t i = 0; i + 2 < every.size(); i += 3) {
    const std::uint64_t midpoint = (every[i + 1].sample + every[i + 2].sample) / 2;
    largest = std::max({largest, worst(every[i].sample), worst(midpoint)});
  }
  for (const auto& a : kept.points()) largest = std::max(largest, worst(a.sample + 1));
  for (std::uint64_t s : {std::uint64_t{0}, every.back().sample + 1, every.back().sample + 16'000'000}) largest = std::max(largest, worst(s));
  EXPECT_LE(largest, ClockAnchors::kToleranceMs);
}

// A clock that stays on its line needs its first and its newest anchor only, and answers
// exactly as an anchor per block does; a lost device's new run keeps both sides of the step.
TEST(ClockAnchors, AStraightClockNeedsItsEndsOnly) {
  ClockAnchors kept;
  std::vector<ClockAnchor> every;
  for (std::uint64_t i = 0; i < 10000; ++i) {
    const ClockAnchor a{1600 + i * 160, 5000 + i * 10};
    kept.add(a.sample, a.host_ms);
    every.push_back(a);
  }
  kept.add(every.back().sample, 1);  // a block that does not start after the newest is ignored
  EXPECT_EQ(std::vector<ClockAnchor>(kept.points().begin(), kept.points().end()),
            (std::vector<ClockAnchor>{every.front(), every.back()}));
  for (std::uint64_t s = 0; s < every.back().sample + 1000; s += 37) {
    EXPECT_EQ(timeline_sample_to_ms(kept.points(), s), timeline_sample_to_ms(every, s)) << s;
  }
  kept.add(every.back().sample + 160, 20);
  kept.add(every.back().sample + 320, 30);
  ASSERT_EQ(kept.points().size(), 4u);
  EXPECT_EQ(kept.points()[2], (ClockAnchor{every.back().sample + 160, 20}));
  EXPECT_EQ(kept.take().size(), 4u);
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace velto_core::meeting::timeline
