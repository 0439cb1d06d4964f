/*
 * Runs the track worker without a capture thread or a device: each test fills the ring by hand,
 * runs the worker and checks its report, its blocks or its log. Most call run_track_worker
 * directly on the test's thread, so it has finished when the checks begin. A token that is already
 * stopped makes it process what the ring holds and return. A default token never asks for a stop,
 * so those tests rely on the worker ending by itself.
 */
#include "velto_core/capture/track_test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::drain_blocks;
using testing::timeline_end;
using testing::TrackWorkerTest;

TEST_F(TrackWorkerTest, DroppedDeviceBuffersBecomeSilenceAndAGap) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(48000, 2, clock.monotonic(), tx);
  tx.release();
  const auto tone = testing::sine(1000.0, 48000, 4800, 0.3, 2);
  ring.producer.push_f32(tone.data(), tone.size());
  // Losses count interleaved samples: 4800 over two channels are 2400 frames, or 50 ms at 48 kHz,
  // which makes 800 samples at 16 kHz. Each tone is 4800 frames and becomes 1600, so the gap spans
  // 1600 to 2400 and the track ends at 4000.
  ring.producer.push_lost(4800);
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), testing::stopped_token());
  const auto blocks = drain_blocks(rx);
  EXPECT_EQ(timeline_end(blocks, 0), report.end_position);
  EXPECT_EQ(report.end_position, 1600u + 800u + 1600u);
  ASSERT_EQ(report.gaps.size(), 1u);
  EXPECT_EQ(report.gaps[0], (SpoolGap{{1600, 2400}, GapReason::TapDrop}));
  EXPECT_EQ(report.audio_samples, 3200u);
  // Counts the loss as one event, whatever its size.
  EXPECT_EQ(report.ring_overruns, 1u);
  EXPECT_FALSE(report.end.failed);
  const auto e = sink.find(
      "the capture ring dropped device buffers for a meeting track; the missing range is synthesized silence and the "
      "original audio is not recoverable");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("lost_native_samples"), "4800");
  EXPECT_EQ(e[0].field("filled_16k_samples"), "800");
}

TEST_F(TrackWorkerTest, ALongStallInsertsNoSilence) {
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  // The track claims to have started 40 s ago, yet the ring will hold only 100 ms of audio. The
  // worker must not fill the difference with silence.
  auto s = state(16000, 1, clock.monotonic() - 40s, tx);
  s.chain = *DenoiseChain::load_gtcrn(16000, true);
  // The chain and the worker state must start at the same position, here 500; 1600 samples later
  // the timeline ends at 2100.
  ASSERT_TRUE(s.chain.reset_denoise_chain(500));
  s.origin = 500;
  tx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), testing::stopped_token());
  const auto blocks = drain_blocks(rx);
  EXPECT_TRUE(report.gaps.empty());
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().start, 500u);
  EXPECT_EQ(timeline_end(blocks, 500), 2100u);
}

TEST_F(TrackWorkerTest, AClosedConsumerEndsTheTrackQuietly) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4);
  auto s = state(16000, 1, clock.monotonic(), tx);
  tx.release();
  // With the receiver gone before the run, the closed channel is the only thing that can end it.
  // Two buffers are queued, but the log entry must appear once.
  rx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), std::stop_token{});
  EXPECT_FALSE(report.end.failed);
  EXPECT_TRUE(report.end.consumer_closed);
  EXPECT_EQ(sink.find("a meeting track's consumer channel closed; the track is stopping and whatever it still holds is "
                      "reported rather than delivered")
                .size(),
            1u);
}

TEST_F(TrackWorkerTest, AFailedFeedEndsTheTrack) {
  // Must come before state(), which loads the chain from the model in force. TearDown clears the
  // override.
  override_denoiser_model(testing::read_model("denoiser_fail_loud.onnx"));
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(16000, 1, clock.monotonic(), tx);
  tx.release();
  std::vector<float> loud(1024);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 0) ? 40.0f : -40.0f;
  ring.producer.push_f32(loud.data(), loud.size());
  auto report = run_track_worker(std::move(s), std::stop_token{});
  ASSERT_TRUE(report.end.failed);
  // Only the start of the text is checked, since the rest comes from the failing inference.
  EXPECT_EQ(report.end.text.rfind("GTCRN inference failed: ", 0), 0u);
  const auto e = sink.find(
      "a meeting track's transform interval failed and is invalid; the track ends and the session decides how it "
      "continues");
  ASSERT_GE(e.size(), 1u);
  EXPECT_EQ(e[0].field("resume_at"), "0");
}

// A worker whose body throws is joined as a panic with the thrown text.
TEST_F(TrackWorkerTest, AWorkerThatThrowsIsJoinedAsAPanic) {
  struct BrokenClock final : velto_base::clock::Clock {
    velto_base::clock::MonoTime monotonic() const override { throw std::runtime_error("the clock broke"); }
    velto_base::clock::WallTime wall() const override { return {}; }
  } broken;
  auto [tx, rx] = make_channel<TrackBlock>(16);
  auto s = state(16000, 1, std::chrono::steady_clock::now(), tx);
  // Swapped in after state(), which installs the manual clock. `broken` has to outlive the worker,
  // and the join below sees to that.
  s.clock = &broken;
  auto worker = spawn_track_worker(std::move(s));
  ASSERT_TRUE(worker);
  auto report = join_track_worker(*worker);
  ASSERT_FALSE(report);
  EXPECT_EQ(capture_error_to_string(report.error()),
            "audio device error: the audio worker thread panicked; this recording's audio was lost: the clock broke");
}

}  // namespace
}  // namespace velto_core::capture
