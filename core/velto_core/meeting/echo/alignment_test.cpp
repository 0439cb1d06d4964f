#include "velto_core/meeting/echo/alignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

namespace velto_core::meeting::echo {
namespace {

TEST(LagEstimate, FindsTheDelayOfAnExactCopy) {
  auto est = lag_estimator_new();
  const auto ref = testing::uniform_noise(kEstimateRef, 1);
  // Microphone index k carries reference window index 12800 + k - d.
  for (const std::int64_t d : {-3200, 0, 640, 1919, 12800}) {
    std::vector<float> mic(kEstimateMic);
    for (std::size_t k = 0; k < mic.size(); ++k) mic[k] = ref[static_cast<std::size_t>(12800 + static_cast<std::int64_t>(k) - d)];
    const auto r = lag_estimate(*est, mic, ref);
    ASSERT_TRUE(r) << d;
    EXPECT_EQ(r->lag, d);
    EXPECT_GT(r->confidence, 0.99f);
  }
}

// The best plain correlation score of microphone index k against reference window index k + w,
// over w in [from, to]: the confidence's measure.
double best_score(std::span<const float> mic, std::span<const float> ref, std::int64_t from, std::int64_t to) {
  double em = 0.0;
  for (const float x : mic) em += static_cast<double>(x) * x;
  double best = 0.0;
  for (std::int64_t w = from; w <= to; ++w) {
    double c = 0.0, er = 0.0;
    for (std::size_t n = 0; n < kEstimateMic; ++n) {
      const float r = ref[n + static_cast<std::size_t>(w)];
      c += static_cast<double>(mic[n]) * r;
      er += static_cast<double>(r) * r;
    }
    best = std::max(best, std::fabs(c) / std::sqrt(er * em));
  }
  return best;
}

// Through reverberant rooms the estimate is the echo's direct path, and its confidence the
// correlation's best score over the echo's first 80 ms.
TEST(LagEstimate, FindsTheDirectPathThroughAReverberantRoom) {
  auto est = lag_estimator_new();
  const auto far = testing::uniform_noise(kEstimateRef + 12800, 4);
  struct Room {
    int delay_ms;
    double rt60_s, drr_db;
  };
  for (const Room room : {Room{41, 0.3, 3.0}, Room{97, 0.8, -6.0}, Room{250, 0.5, 0.0}}) {
    testing::SceneConfig config;
    config.delay_ms = room.delay_ms;
    config.rt60_s = room.rt60_s;
    config.drr_db = room.drr_db;
    const auto echo = testing::echo_through_room(far, config);
    const std::span<const float> ref(far.data() + 12800, kEstimateRef);
    const std::span<const float> mic(echo.data() + 2 * 12800, kEstimateMic);
    const std::int64_t direct = room.delay_ms * 16;
    const auto r = lag_estimate(*est, mic, ref);
    ASSERT_TRUE(r) << room.delay_ms;
    EXPECT_EQ(r->lag, direct) << room.delay_ms;
    EXPECT_NEAR(r->confidence, best_score(mic, ref, 12800 - direct - 1280, 12800 - direct), 1e-4) << room.delay_ms;
  }
}

// A voice with a steady pitch through a reverberant room: the plain correlation peaks a pitch
// period or two after the direct path in some windows (a filter that reaches 12 ms before its
// lag then misses the direct path), the whitened one does not.
TEST(LagEstimate, FindsTheDirectPathUnderASteadyPitch) {
  auto est = lag_estimator_new();
  auto far = testing::flite_speech(testing::far_end_text(), "slt");
  ASSERT_TRUE(far) << far.error();
  testing::SceneConfig config;
  config.delay_ms = 100;
  config.rt60_s = 0.6;
  config.drr_db = -6.0;
  config.room_seed = 31;
  const auto echo = testing::echo_through_room(*far, config);
  int windows = 0;
  for (std::size_t at = 12800; at + kEstimateRef + 12800 <= far->size(); at += kEstimateEvery) {
    const std::span<const float> ref(far->data() + at, kEstimateRef);
    const std::span<const float> mic(echo.data() + at + 12800, kEstimateMic);
    const auto r = lag_estimate(*est, mic, ref);
    if (!r) continue;
    ++windows;
    EXPECT_EQ(r->lag, 1600) << "window at " << static_cast<double>(at) / 16000.0 << " s";
    EXPECT_GT(r->confidence, 0.3f);
  }
  EXPECT_GE(windows, 15);
}

TEST(LagEstimate, SilenceOnEitherSideGivesNothing) {
  auto est = lag_estimator_new();
  const auto loud_ref = testing::uniform_noise(kEstimateRef, 2);
  EXPECT_FALSE(lag_estimate(*est, std::vector<float>(kEstimateMic, 0.0001f), loud_ref));  // sum of squares 0.00016
  EXPECT_FALSE(lag_estimate(*est, testing::uniform_noise(kEstimateMic, 3), std::vector<float>(kEstimateRef, 0.0f)));
}

TEST(LagTracker, LocksOnItsFirstConfidentEstimateThenSlewsOrJumps) {
  LagTracker t;
  lag_tracker_update(t, LagEstimate{3000, 0.29f});
  EXPECT_FALSE(t.locked) << "an unconfident estimate locks nothing";
  lag_tracker_update(t, LagEstimate{3100, 0.9f});
  ASSERT_TRUE(t.locked);
  EXPECT_EQ(t.applied, 3100 - kReferenceLeadSamples);
  EXPECT_EQ(t.jumps, 1u);
  EXPECT_EQ(t.history, (std::vector<std::int32_t>{193}));

  // An unconfident estimate after locking only clears the confident flag.
  lag_tracker_update(t, LagEstimate{9000, 0.29f});
  EXPECT_FALSE(t.confident);
  EXPECT_EQ(t.kept.size(), 1u);
  EXPECT_EQ(t.applied, 3100 - kReferenceLeadSamples);

  // A lag under which the canceller removes the echo well is kept: slews wait for it to remove
  // less than 10 dB, jumps for less than 25. An echo earlier than the filter reaches is jumped to
  // whatever it removes.
  struct Case {
    std::int64_t move;
    std::optional<double> removed_db;
    std::int64_t applied_change;
    std::uint64_t jumps;
  };
  for (const auto& c : {Case{100, std::nullopt, 32, 0}, Case{700, std::nullopt, 700, 1}, Case{10, std::nullopt, 0, 0}, Case{100, 9.0, 32, 0},
                        Case{100, 12.0, 0, 0}, Case{700, 20.0, 700, 1}, Case{700, 30.0, 0, 0}, Case{-100, 30.0, 0, 0},
                        Case{-212, 30.0, -212, 1}}) {
    LagTracker l;
    l.locked = true;
    l.applied = 500;
    const auto target = 500 + c.move + kReferenceLeadSamples;
    for (int i = 0; i < 4; ++i) l.kept.push_back(target);
    lag_tracker_update(l, LagEstimate{target, 0.8f}, c.removed_db);
    EXPECT_EQ(l.applied, 500 + c.applied_change) << c.move << " " << c.removed_db.value_or(-1);
    EXPECT_EQ(l.jumps, c.jumps) << c.move;
    EXPECT_TRUE(l.confident);
    EXPECT_EQ(l.history.size(), 1u) << "a kept lag still remembers the estimate";
  }

  // Estimates of an earlier echo, then one back at the lag, where the canceller works: the lag
  // stays.
  {
    LagTracker l;
    l.locked = true;
    l.applied = 500;
    for (int i = 0; i < 3; ++i) l.kept.push_back(500 - 212 + kReferenceLeadSamples);
    lag_tracker_update(l, LagEstimate{500 + kReferenceLeadSamples, 0.8f}, 30.0);
    EXPECT_EQ(l.applied, 500);
    EXPECT_EQ(l.jumps, 0u);
  }

  // Two agreeing estimates far from the applied lag, while the canceller removes too little to
  // keep the lag (under 25 dB), jump at once; the median of five would wait for a third. An echo
  // that came earlier is followed whatever the canceller removes.
  struct Move {
    std::int64_t to;
    double removed_db;
    std::int64_t applied;
  };
  for (const auto& c : {Move{1500, 20.0, 1500}, Move{1500, 30.0, 500}, Move{-500, 30.0, -500}}) {
    LagTracker l;
    l.locked = true;
    l.applied = 500;
    for (int i = 0; i < 3; ++i) l.kept.push_back(500 + kReferenceLeadSamples);
    l.kept.push_back(c.to + kReferenceLeadSamples);
    lag_tracker_update(l, LagEstimate{c.to + kReferenceLeadSamples, 0.8f}, c.removed_db);
    EXPECT_EQ(l.applied, c.applied) << c.to << " " << c.removed_db;
    EXPECT_FALSE(l.check_soon) << "a lag followed, or kept for a canceller that works, waits as usual";
  }

  // A lone estimate far from the applied lag while the canceller removes too little is checked
  // again sooner; the second that agrees moves the lag.
  LagTracker l;
  l.locked = true;
  l.applied = 500;
  for (int i = 0; i < 4; ++i) l.kept.push_back(500 + kReferenceLeadSamples);
  lag_tracker_update(l, LagEstimate{1500 + kReferenceLeadSamples, 0.8f}, 20.0);
  EXPECT_EQ(l.applied, 500);
  EXPECT_TRUE(l.check_soon);
  lag_tracker_update(l, LagEstimate{1500 + kReferenceLeadSamples, 0.8f}, 20.0);
  EXPECT_EQ(l.applied, 1500);
  EXPECT_FALSE(l.check_soon);
}

// Estimates every half second, as the stage makes them: whole samples, now and then a peak on a
// reflection far off the direct path.
TEST(SkewFit, FindsTheClocksSkewFromEstimatesOnALine) {
  struct Case {
    const char* name;
    double ppm;
    int estimates;
    bool wander;
    int scatter;                         // samples the peak moves about the path's delay
    std::optional<double> expected_ppm;  // within 10 ppm
  };
  for (const auto& c : {Case{"one clock", 0.0, 30, true, 0, 0.0}, Case{"100 ppm", 100.0, 30, true, 0, 100.0},
                        Case{"300 ppm slower", -300.0, 30, true, 0, -300.0}, Case{"one clock, a peak that wanders by a few samples", 0.0, 10, false, 3, 0.0},
                        Case{"too short a span to tell", 300.0, 6, false, 0, std::nullopt}, Case{"too few estimates", 300.0, 5, false, 0, std::nullopt},
                        Case{"past the largest skew", 3000.0, 30, false, 0, 1000.0}}) {
    SCOPED_TRACE(c.name);
    SkewFit f;
    for (int i = 0; i < c.estimates; ++i) {
      const std::int64_t at = 16000 + i * 8000;
      auto lag = 1920 + static_cast<std::int64_t>(std::llround(c.ppm * 1e-6 * static_cast<double>(at)));
      if (c.wander && i % 7 == 3) lag += 1100;  // a reflection 70 ms on
      if (c.wander && i % 5 == 1) lag += 1;
      if (c.scatter) lag += (i * 5 % 7) - 3 + (i >= 5 ? c.scatter : 0);
      skew_fit_add(f, at, lag);
    }
    const auto skew = skew_fit_estimate(f);
    ASSERT_EQ(skew.has_value(), c.expected_ppm.has_value());
    if (skew) {
      EXPECT_NEAR(*skew * 1e6, *c.expected_ppm, 10.0);
    }
  }
}

TEST(AlignmentWindow, KeepsTheLatestSamplesAndRestartsOnAGap) {
  AlignmentWindow w;
  alignment_window_restart(w, 100);
  EXPECT_EQ(w.next_estimate, 100 + kEstimateMic);
  std::vector<float> block(20000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  alignment_window_intake(w, 100, block);
  alignment_window_intake(w, 20100, block);
  EXPECT_EQ(w.length, kAlignWindow);
  EXPECT_EQ(w.start, 40100 - kAlignWindow);
  std::vector<float> got(3);
  alignment_window_copy(w, 20099, got);
  EXPECT_EQ(got, (std::vector<float>{19999, 0, 1}));
  alignment_window_intake(w, 90000, std::vector<float>(10, 1.0f));
  EXPECT_EQ(w.start, 90000u);
  EXPECT_EQ(w.length, 10u);
}

}  // namespace
}  // namespace velto_core::meeting::echo
