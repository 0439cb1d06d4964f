/*
 * Exercises the audio worker without a second thread: chunks and overruns are queued first, then
 * the worker runs in the test's own thread with a stop already requested. It drains what is
 * queued, flushes and returns its report. The checks compare that report with the shared state,
 * the taps and the log.
 */
#include "velto_core/capture/worker.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture {
namespace {

// The counter is declared before the ring because members are initialized in that order and the
// ring is built from it.
struct Rig {
  OverrunCounter overruns = new_counter();
  BuiltRing ring;
  AudioWorker worker;
  std::shared_ptr<LiveCaptureShared> shared = std::make_shared<LiveCaptureShared>(std::chrono::steady_clock::now());

  Rig(std::uint32_t rate, std::uint16_t channels) : ring(build_ring(rate, channels, overruns)) {
    worker.chain = *DenoiseChain::load_gtcrn(rate, true);
    worker.channels = channels;
    worker.ring = std::move(ring.consumer);
    worker.shared = shared;
  }
  // Runs the worker on this thread until everything queued is processed.
  WorkerReport finish() {
    // Moves the worker out, so a rig can finish only once. With the stop already set, the loop
    // ends after one pass and never parks.
    return run_audio_worker(std::move(worker), testing::stopped_token());
  }
};

TEST(AudioWorker, NothingArrived) {
  Rig rig(48000, 1);
  auto r = rig.finish();
  EXPECT_EQ(r.samples, 0u);
  EXPECT_EQ(r.peak_dbfs, -120.0);
  EXPECT_EQ(r.rms_dbfs, -120.0);
  EXPECT_TRUE(r.no_signal);
  EXPECT_FALSE(rig.shared->first_buffer_at());
  EXPECT_EQ(rig.shared->last_buffer_ms.load(), 0u);
}

TEST(AudioWorker, FansOutEveryBlockAndSpreadsOverruns) {
  velto_base::logging::CaptureSink sink;
  Rig rig(16000, 1);
  // Room for one block and never read during the run, so every later block is refused.
  auto [full_tx, full_rx] = make_channel<std::vector<float>>(1);
  auto [all_tx, all_rx] = make_channel<std::vector<float>>();
  rig.worker.taps = {CaptureTap{full_tx, new_counter()}, CaptureTap{all_tx, new_counter()}};
  // Counters are kept aside because finish() moves the worker and its taps away.
  auto full_drops = rig.worker.taps[0].drops;
  auto all_drops = rig.worker.taps[1].drops;
  rig.worker.keep_recording = true;
  const auto tone = testing::sine(440.0, 16000, 1600, 0.5);
  for (int i = 0; i < 5; ++i) rig.ring.producer.push_f32(tone.data(), tone.size());
  // Added before the run, so the first overrun check sees all three and later ones see no change,
  // hence the single log event.
  rig.overruns->fetch_add(3);  // three dropped device buffers
  auto r = rig.finish();
  // Five pushes of 1600 samples; at 16 kHz mono the count passes through unchanged.
  EXPECT_EQ(r.samples, 8000u);
  EXPECT_EQ(rig.shared->delivered_samples.load(), 8000u);
  EXPECT_EQ(r.recording->size(), 8000u);
  EXPECT_EQ(r.ring_overruns, 3u);
  std::size_t got = 0;
  while (auto b = all_rx.try_recv()) got += b->size();
  EXPECT_EQ(got, 8000u);
  EXPECT_EQ(all_drops->load(), 3u);
  EXPECT_EQ(full_rx.size(), 1u);
  // Three overruns plus at least four of the five blocks refused; a further block from the flush
  // would add to it.
  EXPECT_GE(full_drops->load(), 3u + 4u);
  const auto events = sink.find(
      "the audio worker could not keep up with the capture device and the ring overflowed; audio was lost from this "
      "recording");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("new_overruns"), "3");
  // An amplitude of 0.5 is about -6.02 dBFS; the tolerance leaves room for the chain's effect on
  // the tone.
  EXPECT_NEAR(r.peak_dbfs, -6.02, 1.0);
  EXPECT_FALSE(r.no_signal);
  EXPECT_TRUE(rig.shared->first_buffer_at());
}

TEST(AudioWorker, NanNeitherRaisesThePeakNorCountsAsZero) {
  Rig rig(16000, 1);
  std::vector<float> x(320, 0.0f);
  x[10] = std::numeric_limits<float>::quiet_NaN();
  rig.worker.keep_recording = true;
  rig.ring.producer.push_f32(x.data(), x.size());
  // A 16 kHz chain has no resampler; without the denoiser the NaN reaches the output.
  auto r = rig.finish();
  EXPECT_EQ(r.peak_dbfs, -120.0);
  // The peak alone meets the no-signal limit, even if the NaN has cleared the all-zero flag.
  EXPECT_TRUE(r.no_signal);
  EXPECT_EQ(r.samples, 320u);
}

TEST(AudioWorker, SilenceAndLevelsFollowTheRawChunks) {
  Rig rig(48000, 2);
  rig.worker.silence = *SustainedSilenceDetector::create(48000, -50.0, 300, 200);
  auto [level_tx, level_rx] = make_channel<LevelReading>(4);
  rig.worker.level = level_tx;
  std::vector<float> quiet(9600, 0.0f);  // 100 ms stereo
  for (int i = 0; i < 4; ++i) rig.ring.producer.push_f32(quiet.data(), quiet.size());
  auto r = rig.finish();
  EXPECT_TRUE(rig.shared->sustained_silence.load());
  // Each push holds 4800 stereo frames, so four give 19200 frames at 48 kHz, a third of which is
  // 6400.
  EXPECT_EQ(r.samples, 6400u);
  auto reading = level_rx.try_recv();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->silent);
}

}  // namespace
}  // namespace velto_core::capture
