/*
 * Pins the numbers of the level functions and of the sustained silence detector on short made-up
 * signals. A hand-driven clock tests the throttle to the millisecond without waiting. State
 * carries over within a test, so the order of the steps matters.
 */
#include "velto_core/capture/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velto_base/clock/clock.hpp"
#include "velto_core/capture/silence.hpp"

namespace velto_core::capture {
namespace {

TEST(Levels, DecibelRule) {
  EXPECT_EQ(level_dbfs(0.0), -120.0);
  EXPECT_EQ(level_dbfs(-1.0), -120.0);
  // 1e-9 would be −180 dB and is raised to the floor.
  EXPECT_EQ(level_dbfs(1e-9), -120.0);
  EXPECT_DOUBLE_EQ(level_dbfs(1.0), 0.0);
  EXPECT_NEAR(level_dbfs(0.5), -6.0206, 1e-4);
}

TEST(Levels, NoiseFloorIsTheTenthPercentile) {
  // Unsorted on purpose of the check: the index is round(9 · 0.1) = 1 after sorting, hence 0.2 and
  // not the smallest value, 0.1.
  std::vector<double> ten{0.9, 0.1, 0.8, 0.2, 0.7, 0.3, 0.6, 0.4, 0.5, 1.0};
  EXPECT_DOUBLE_EQ(noise_floor_dbfs(ten), level_dbfs(0.2));
  EXPECT_DOUBLE_EQ(noise_floor_dbfs(std::vector<double>{0.25}), level_dbfs(0.25));
  EXPECT_EQ(noise_floor_dbfs({}), -120.0);
}

TEST(Levels, MeterWindows) {
  // A window of 0 switches the meter off.
  WindowRmsMeter off(0);
  off.meter_push(std::vector<float>(1000, 1.0f));
  EXPECT_TRUE(off.rms().empty());
  WindowRmsMeter m(4);
  m.meter_push(std::vector<float>{1, 1, 1});
  EXPECT_TRUE(m.rms().empty());
  // The first sample completes the window begun by the three before it; the four halves fill the
  // second.
  m.meter_push(std::vector<float>{1, 0.5f, 0.5f, 0.5f, 0.5f});
  ASSERT_EQ(m.rms().size(), 2u);
  EXPECT_DOUBLE_EQ(m.rms()[0], 1.0);
  EXPECT_DOUBLE_EQ(m.rms()[1], 0.5);
}

TEST(Levels, ReadingsAreThrottledAndNeverBlock) {
  auto [tx, rx] = make_channel<LevelReading>(1);
  velto_base::clock::ManualClock clock;
  std::optional<MonoTime> last;
  send_level_reading(tx, last, std::vector<float>(100, 0.0f), clock.monotonic());
  clock.advance(std::chrono::milliseconds(39));
  send_level_reading(tx, last, std::vector<float>(100, 0.5f), clock.monotonic());  // within 40 ms: nothing
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->peak_dbfs, -120.0);
  EXPECT_TRUE(first->silent);
  EXPECT_FALSE(rx.try_recv());
  // 39 − 100 ms lies before the last reading, so the offer is refused and the throttle time stays.
  send_level_reading(tx, last, std::vector<float>(100, 0.5f), clock.monotonic() - std::chrono::milliseconds(100));
  EXPECT_FALSE(rx.try_recv());  // a clock that reads earlier counts as 0 ms
  // Now exactly 40 ms after the first reading, which is enough: the refused offers did not restart
  // the wait.
  clock.advance(std::chrono::milliseconds(1));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // −59 dBFS lies just above the −60 limit at which a reading counts as silent.
  const float p = static_cast<float>(std::pow(10.0, -59.0 / 20.0));
  send_level_reading(tx, last, std::vector<float>{p, nan, -p}, clock.monotonic());
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->peak_dbfs, -59.0, 1e-3);
  EXPECT_EQ(second->rms_dbfs, -120.0);  // NaN RMS reads −120
  EXPECT_FALSE(second->silent);
}

TEST(SilenceDetector, TriggersAfterSustainedSilenceAndResets) {
  EXPECT_EQ(SustainedSilenceDetector::create(0, -50, 30000, 1500).error(),
            "SustainedSilenceDetector cannot be built with a zero sample rate");
  auto d = *SustainedSilenceDetector::create(48000, -50.0, 30000, 1500);
  const float quiet = static_cast<float>(std::pow(10.0, -60.0 / 20.0));
  std::vector<float> chunk(4800, quiet);  // 100 ms mono
  // 299 chunks are 1,435,200 frames, one chunk short of 30 s at 48 kHz.
  for (int i = 0; i < 299; ++i) EXPECT_FALSE(d.update(chunk, 1));
  EXPECT_TRUE(d.update(chunk, 1));  // 1,440,000 frames
  // −40 dBFS is above the −50 threshold, so one such chunk ends the silent run.
  std::vector<float> loud(4800, static_cast<float>(std::pow(10.0, -40.0 / 20.0)));
  EXPECT_FALSE(d.update(loud, 1));
  EXPECT_EQ(d.silent_frames(), 0u);
  EXPECT_FALSE(d.update(std::vector<float>{0.0f}, 2));  // fewer samples than channels
  // 300 quiet chunks and a loud one; the lone sample for two channels makes no full frame and adds
  // nothing.
  EXPECT_EQ(d.total_frames(), 301u * 4800u);
}

}  // namespace
}  // namespace velto_core::capture
