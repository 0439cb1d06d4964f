#include "velto_core/capture/live_test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/clip.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::kDeadlines;
using testing::LiveCaptureTest;
using testing::tone_buffer;
using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;
using velto_platform::audio::StreamError;
using velto_platform::audio::StreamErrorKind;

// A capture thread that throws ends as panicked; a clip's thread that throws leaves no result.
TEST_F(LiveCaptureTest, ACaptureThreadThatThrowsIsReported) {
  scope.host->throw_on_enumeration("host library broke");
  auto capture = start(CaptureTap{});
  ASSERT_TRUE(capture);
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_FALSE(end);
  EXPECT_EQ(capture_error_to_string(end.error()), "audio device error: capture thread panicked");
  EXPECT_EQ(capture_in_flight().load(), 0u) << "the in-flight claim goes with the thread";

  scope.host->throw_on_enumeration("host library broke");
  auto clip = MicClipCapture(scope.host, {}, 100ms).capture_clip();
  ASSERT_FALSE(clip);
  EXPECT_EQ(capture_error_to_string(clip.error()), "audio device error: capture thread ended without producing a result");
}

TEST_F(LiveCaptureTest, LostAudioEndsACaptureThatNeedsEveryChunk) {
  FakeScript script;
  script.events = {tone_buffer(SampleFormat::F32), velto_platform::audio::FakeLost{960}};
  script.repeat = true;
  scope.host->set_script("mic", script);
  auto drops = new_counter();
  std::vector<std::string> reports;
  std::mutex mu;
  CaptureFailureNotifier notifier(
      [&](std::string t) {
        std::lock_guard lock(mu);
        reports.push_back(std::move(t));
      },
      drops);
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto capture = start(CaptureTap{tx, drops}, notifier);
  ASSERT_TRUE(capture);
  testing::wait_for([&] { return notifier.failed(); });
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_TRUE(end);  // the recording so far is still returned
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "capture ring lost audio required for transcription");
  EXPECT_GT(end->recording.ring_overruns, 0u);
}

TEST_F(LiveCaptureTest, DeviceErrorBecomesTheResult) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  std::vector<std::string> reports;
  CaptureFailureNotifier notifier([&](std::string t) { reports.push_back(std::move(t)); });
  auto capture = start(CaptureTap{tx, new_counter()}, notifier);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  scope.host->last_stream()->fail(StreamError{StreamErrorKind::DeviceBusy, "held elsewhere"});
  testing::wait_for([&] { return notifier.failed(); });
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_FALSE(end);
  EXPECT_EQ(capture_error_to_string(end.error()), "audio device error: held elsewhere");
  EXPECT_EQ(reports, std::vector<std::string>{"audio device error: held elsewhere"});
}

TEST_F(LiveCaptureTest, AStuckCaptureIsDetachedAtTheDeadline) {
  velto_base::logging::CaptureSink sink;
  scope.host->set_pause_delay(1500ms);
  auto [tx, rx] = make_channel<std::vector<float>>();
  // The slow pause is taken by the stream built next.
  testing::FakeHostScope fresh;
  scope.host = fresh.host;
  add_mic(SampleFormat::F32);
  scope.host->set_pause_delay(1500ms);
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  auto end = stop_live_capture(std::move(*capture), 0, {200ms, 300ms});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, CaptureErrorKind::StopTimeout);
  EXPECT_TRUE(end.error().audio_started);
  EXPECT_EQ(end.error().waited, 300ms);
  EXPECT_EQ(detached_capture_had_audio().load(), 1);
  const auto e = sink.find(
      "the capture thread did not stop in time; detaching it so the hotkey driver stays live (it may hold the "
      "microphone until the audio stack unblocks)");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("waited_ms"), "300");
  // The latch holds until the detached thread is done; then a new capture may start.
  EXPECT_EQ(capture_in_flight().load(), 1u);
  EXPECT_TRUE(testing::wait_for([] { return capture_in_flight().load() == 0; }));
  scope.host->set_pause_delay(0ms);
  auto again = start(CaptureTap{});
  ASSERT_TRUE(again);
  EXPECT_EQ(detached_capture_had_audio().load(), 0);
  (void)stop_live_capture(std::move(*again), 0, kDeadlines);
}

}  // namespace
}  // namespace velto_core::capture
