/*
 * Covers the ways a live capture ends badly or late: its thread throws, it misses the stop
 * deadline, or its device vanishes. The deadline tests make the stream's pause slower than the
 * deadline, so stopping returns while the thread is still busy, and then check what was marked on
 * the shared activity. That activity outlives the capture and decides whether the next one may
 * start, so the tests follow it as closely as the returned result.
 */
#include "velto_core/capture/live_test_support.hpp"

#include <gtest/gtest.h>


#include "velto_base/logging/log.hpp"
#include "velto_core/capture/clip.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::kDeadlines;
using testing::LiveCaptureTest;
using velto_platform::audio::SampleFormat;

// A capture thread that throws ends as panicked; a clip's thread that throws leaves no result.
TEST_F(LiveCaptureTest, ACaptureThreadThatThrowsIsReported) {
  // The throw comes from inside the capture thread, so starting still succeeds. The exception's
  // own text is not passed on; a fixed message takes its place in the result.
  scope.host->throw_on_enumeration("host library broke");
  auto capture = start(CaptureTap{});
  ASSERT_TRUE(capture);
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_FALSE(end);
  EXPECT_EQ(capture_error_to_string(end.error()), "audio device error: capture thread panicked");
  EXPECT_EQ(activity->in_flight.load(), 0u) << "the in-flight claim goes with the thread";

  scope.host->throw_on_enumeration("host library broke");
  auto clip = MicClipCapture(scope.host, {}, 100ms).capture_clip();
  ASSERT_FALSE(clip);
  EXPECT_EQ(capture_error_to_string(clip.error()), "audio device error: capture thread ended without producing a result");
}

TEST_F(LiveCaptureTest, AStuckCaptureIsDetachedAtTheDeadline) {
  velto_base::logging::CaptureSink sink;
  scope.host->set_pause_delay(1500ms);
  auto [tx, rx] = make_channel<std::vector<float>>();
  // The slow pause is taken by the stream built next.
  use_new_host(SampleFormat::F32);
  // The pause of 1500 ms outlasts the 300 ms deadline below by over a second, which leaves room to
  // observe the claim while the detached thread still holds it.
  scope.host->set_pause_delay(1500ms);
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  // Audio has started, so the second deadline applies and the wait is 300 ms, not 200 ms.
  auto end = stop_live_capture(std::move(*capture), 0, {200ms, 300ms});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, CaptureErrorKind::StopTimeout);
  EXPECT_TRUE(end.error().audio_started);
  EXPECT_EQ(end.error().waited, 300ms);
  EXPECT_EQ(activity->detached_had_audio.load(), 1);
  // A device that delivered audio is not marked as stalled; the detachment is counted in the other
  // field instead.
  EXPECT_FALSE(activity->stalled.load());
  const auto e = sink.find(
      "the capture thread did not stop in time; detaching it so the dictation driver stays live (it may hold the "
      "microphone until the audio stack unblocks)");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("waited_ms"), "300");
  // The latch holds until the detached thread is done; then a new capture may start.
  EXPECT_EQ(activity->in_flight.load(), 1u);
  EXPECT_TRUE(testing::wait_for([&] { return activity->in_flight.load() == 0; }));
  scope.host->set_pause_delay(0ms);
  auto again = start(CaptureTap{});
  ASSERT_TRUE(again);
  // Starting again clears the mark left by the detached capture.
  EXPECT_EQ(activity->detached_had_audio.load(), 0);
  (void)stop_live_capture(std::move(*again), 0, kDeadlines);
}

TEST_F(LiveCaptureTest, AStuckCaptureThatHeardNothingMarksItsDeviceStalled) {
  use_new_host(SampleFormat::F32);
  // An empty script lets the stream open and play without delivering a buffer, so audio_started()
  // stays false and stopping uses the first deadline, 200 ms.
  scope.host->set_script("mic", velto_platform::audio::FakeScript{});
  scope.host->set_pause_delay(1500ms);
  auto capture = start(CaptureTap{});
  ASSERT_TRUE(capture);
  auto end = stop_live_capture(std::move(*capture), 0, {200ms, 300ms});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, CaptureErrorKind::StopTimeout);
  EXPECT_FALSE(end.error().audio_started);
  EXPECT_EQ(end.error().waited, 200ms);
  EXPECT_TRUE(activity->stalled.load());
  EXPECT_EQ(activity->detached_had_audio.load(), 0);
}

TEST_F(LiveCaptureTest, DeviceLossEndsTheCapture) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  // The loss is noticed by supervise_recording, which runs the device-lost callback and returns,
  // so the recording winds down before any stop is sent.
  scope.host->remove_device("mic");
  testing::wait_for([&] { return lost.load() != 0; });
  EXPECT_EQ(lost.load(), 1);
  // Stopping here only collects the outcome: a loss is a successful result that keeps the audio
  // recorded up to it, unlike a device error.
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::EndedByDeviceLoss);
  EXPECT_EQ(end->loss_text, "The requested audio device is not available. It may have been disconnected.");
  EXPECT_GT(end->recording.report.samples, 0u);
  EXPECT_TRUE(sink.contains("first device buffer reached the audio worker"));
}

}  // namespace
}  // namespace velto_core::capture
