/*
 * Follows live captures that end as asked: audio reaches the tap in full, a stop tail prolongs the
 * recording, and a refused pause does no more than log. Tests wait for observed progress, such as
 * the first buffer or a number of samples, in place of fixed sleeps, so a slow machine does not
 * change their outcome. The tail test also moves the manual clock itself, since nothing else does.
 */
#include "velto_core/capture/live_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::kDeadlines;
using testing::LiveCaptureTest;
using velto_platform::audio::SampleFormat;

TEST_F(LiveCaptureTest, RecordsAndDeliversThroughTheTap) {
  for (auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    use_new_host(format);
    auto [tx, rx] = make_channel<std::vector<float>>();
    CaptureTap tap{tx, new_counter()};
    auto capture = start(tap);
    ASSERT_TRUE(capture);
    EXPECT_EQ(activity->in_flight.load(), 1u);
    // The first capture still holds the in-flight claim, so a second on the same activity is
    // refused without disturbing the first, which goes on to record below.
    EXPECT_EQ(capture_error_to_string(start_live_capture(activity, scope.host, std::nullopt, {}, {}, {}, {}).error()),
              "audio device error: previous capture is still stopping");
    ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
    // Recorded until the tap has carried enough audio, however slowly the fake host's thread runs.
    std::vector<float> got;
    ASSERT_TRUE(testing::wait_for([&] {
      while (auto b = rx.try_recv()) got.insert(got.end(), b->begin(), b->end());
      // At 16 kHz mono, 2000 samples are 125 ms, so more than a dozen of the fake's 10 ms buffers
      // have passed through the chain.
      return got.size() > 2000;
    }));
    auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
    ASSERT_TRUE(end) << capture_error_to_string(end.error());
    EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
    const auto& rec = end->recording;
    while (auto b = rx.try_recv()) got.insert(got.end(), b->begin(), b->end());
    // After the last drain the tap must have carried exactly what the worker counted: no block
    // missing, none sent twice, including those flushed while stopping.
    EXPECT_EQ(got.size(), rec.report.samples);
    EXPECT_GT(rec.report.samples, 2000u);
    EXPECT_EQ(tap.drops->load(), 0u);
    // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354, and 20 · log10(0.354) ≈ -9.03 dBFS.
    EXPECT_NEAR(rec.report.rms_dbfs, -9.03, 0.5);
    EXPECT_EQ(rec.device_name, "Desk Mic");
    EXPECT_EQ(rec.input_rank, 0);
    EXPECT_TRUE(rec.capture_open);
    EXPECT_FALSE(rec.report.recording);
    EXPECT_TRUE(levels.try_recv());
    EXPECT_TRUE(testing::wait_for([&] { return activity->in_flight.load() == 0; }));
  }
}

TEST_F(LiveCaptureTest, StopTailKeepsRecording) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  auto stopping = testing::stop_in_background(std::move(*capture), 250'000'000);
  // However long the machine takes, the recording goes on until the tail has passed on the clock
  // from when the stop reached it; the stop may reach it late, so the clock moves until it ends.
  std::chrono::milliseconds moved{0};
  // Each round waits up to 5 ms of real time and moves the clock by 1 ms, so a tail of 250 ms
  // takes at least 250 rounds.
  while (stopping.wait_for(5ms) != std::future_status::ready) {
    clock.advance(1ms);
    moved += 1ms;
  }
  EXPECT_GE(moved, 250ms);
  auto end = stopping.get();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
}

TEST_F(LiveCaptureTest, ARefusedPauseIsOnlyLogged) {
  velto_base::logging::CaptureSink sink;
  scope.host->fail_pause("device wedged");
  auto capture = start(CaptureTap{});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  // run_mic_source warns about the pause, then drops the stream and joins the worker as usual, so
  // the recording is still returned.
  ASSERT_TRUE(end);
  const auto e = sink.find(
      "failed to pause the input stream before drop; the device may stay held (known CoreAudio behaviour)");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("err"), "device wedged");
}

}  // namespace
}  // namespace velto_core::capture
