/*
 * Feeds hand-made capture figures into a trace and checks the rounding, the sums and the warning
 * about phases that exceed their parent. The log sink is created first so that it is there when
 * the warning is written.
 */
#include "velto_core/pipeline_runner/denoise_levels.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;

TEST(CaptureLevels, RoundsAddsAndWarnsWhenPhasesExceedTheCapture) {
  velto_base::logging::CaptureSink logs;
  trace::DictationTrace t;
  t.timings_ms.capture = 100;
  CaptureFigures f;
  // With no compute and wall pair, both denoise totals come from the base of 1.5 alone.
  f.denoise = DenoiseFigures{1.5, std::nullopt, std::make_pair(-52.0f, -61.5f)};
  f.downmix_ms = 40;
  f.high_pass_ms = 30;
  f.resample_ms = 20;
  f.denoise_ms = 10;
  f.fan_out_ms = 5;
  f.ring_wait_ms = -0.4f;
  f.capture_open = 2500us;
  f.ring_overruns = 2;
  auto out = apply_capture_levels(t, f);
  EXPECT_EQ(out.timings_ms.denoise_compute, 2u);
  EXPECT_EQ(out.timings_ms.denoise, 2u);
  EXPECT_FLOAT_EQ(*out.audio.noise_floor_drop_db, 9.5f);
  EXPECT_EQ(out.timings_ms.capture_breakdown->ring_wait, 0u);
  // 2500 microseconds are recorded as 2, while a phase of 2.5 ms gives 3 below: the two go through
  // different conversions.
  EXPECT_EQ(out.timings_ms.capture_open, 2u);
  EXPECT_EQ(out.audio.ring_overruns, 2u);
  auto w = logs.find(
      "capture sub-timings sum to more CPU than their parent `capture` (docs/rules/telemetry.md rule 4's parent bound); "
      "the capture chain did not keep up with realtime on this dictation, or a phase is being measured twice");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("capture_cpu_ms"), "105");
  // Absent figures must leave the trace equal to its input, including the capture time.
  EXPECT_EQ(apply_capture_levels(t, std::nullopt), t);
  f.resample_ms = 2.5f;
  EXPECT_EQ(apply_capture_levels(t, f).timings_ms.capture_breakdown->resample, 3u);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
