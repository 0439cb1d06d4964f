/*
 * Drives live captures into failure on a fake host and checks both ways the owner hears of it: the
 * notifier's single report and the result of stopping. The cases cover setup that fails before any
 * audio, audio lost in the ring while a consumer needs every chunk, and a stream error in
 * mid-recording. Starting still succeeds in each of them, because the failure happens on the
 * capture's own thread and comes back through stop_live_capture.
 */
#include "velto_core/capture/live_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace velto_core::capture {
namespace {

using testing::kDeadlines;
using testing::LiveCaptureTest;
using testing::tone_buffer;
using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;
using velto_platform::audio::StreamError;
using velto_platform::audio::StreamErrorKind;

TEST_F(LiveCaptureTest, FailuresAreReportedOnceAndReturned) {
  struct Case {
    const char* what;
    std::function<void(velto_platform::audio::FakeHost&)> arrange;
    std::string reported;
  } cases[] = {
      {"no device", [](auto& h) { h.remove_device("mic"); }, "no input device: no usable microphone was found"},
      {"stream refused", [](auto& h) { h.fail_next_build("busy"); }, "audio device error: failed to build input stream: busy"},
      {"play refused", [](auto& h) { h.fail_play("Stream command channel closed"); },
       "failed to start input stream: Stream command channel closed"},
      {"zero sample rate",
       [](auto& h) {
         // The device is found and opened, but its rate of 0 is refused by the silence detector,
         // which run_mic_source builds before the ring, worker and stream.
         h.remove_device("mic");
         h.add_device(testing::mic("mic", "Broken Mic", 0, 1));
         h.set_default(Direction::Input, "mic");
       },
       "SustainedSilenceDetector cannot be built with a zero sample rate"},
  };
  for (const auto& c : cases) {
    use_new_host(SampleFormat::F32);
    c.arrange(*scope.host);
    std::vector<std::string> reports;
    CaptureFailureNotifier notifier([&](std::string t) { reports.push_back(std::move(t)); });
    auto capture = start(CaptureTap{}, notifier);
    ASSERT_TRUE(capture) << c.what;
    auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
    ASSERT_FALSE(end) << c.what;
    EXPECT_EQ(reports, std::vector<std::string>{c.reported}) << c.what;
    // With a notifier present the device-lost callback is released uncalled, so the owner does not
    // hear of one failure twice.
    EXPECT_EQ(lost.load(), 0) << c.what;
  }
}

TEST_F(LiveCaptureTest, LostAudioEndsACaptureThatNeedsEveryChunk) {
  FakeScript script;
  script.events = {tone_buffer(SampleFormat::F32), velto_platform::audio::FakeLost{960}};
  script.repeat = true;
  scope.host->set_script("mic", script);
  // One counter goes to both the tap and the notifier. Having it in the notifier is what makes
  // supervise_recording treat lost audio as a failure; without it, overruns are only counted and
  // logged.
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
  // The failure has to be seen before the stop is sent: a stop with no tail ends supervision at
  // once, ahead of the checks that would report the loss.
  testing::wait_for([&] { return notifier.failed(); });
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_TRUE(end);  // the recording so far is still returned
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 1u);
  // Overruns are checked before the tap's own drops, so this text wins even if both counters have
  // moved.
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
  // Supervision looks at the error slot at least about every 50 ms; stopping sooner could skip the
  // report.
  testing::wait_for([&] { return notifier.failed(); });
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_FALSE(end);
  EXPECT_EQ(capture_error_to_string(end.error()), "audio device error: held elsewhere");
  EXPECT_EQ(reports, std::vector<std::string>{"audio device error: held elsewhere"});
}

}  // namespace
}  // namespace velto_core::capture
