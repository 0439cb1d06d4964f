#include "velto_core/capture/live_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_core/capture/clip.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::LiveCaptureTest;
using testing::tone_buffer;
using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;

class ClipTest : public LiveCaptureTest {};

TEST_F(ClipTest, MicrophoneClips) {
  MicClipCapture clips(scope.host, {}, 100ms);
  for (int i = 0; i < 2; ++i) {
    auto clip = clips.capture_clip();
    ASSERT_TRUE(clip) << capture_error_to_string(clip.error());
    ASSERT_TRUE(clip->report.recording);
    EXPECT_EQ(clip->report.recording->size(), clip->report.samples);
    // The clip keeps what the microphone handed it, at 16 kHz mono (the device is 48 kHz
    // stereo), and that is its length at least: a busy machine may stretch the wall-clock wait,
    // never shorten it.
    const auto handed = scope.host->last_stream()->captured_samples() / 6;
    EXPECT_NEAR(static_cast<double>(clip->report.samples), static_cast<double>(handed), 160.0);
    EXPECT_GE(clip->report.samples, 1600u);
    EXPECT_FALSE(clip->test);
  }
}

TEST_F(ClipTest, LoopbackClipsPickTheirDevice) {
  scope.host->add_device(testing::speaker("hdmi", "HDMI Output"));
  scope.host->add_device(testing::speaker("spk", "Laptop Speakers"));
  scope.host->set_default(Direction::Output, "hdmi");
  FakeScript script;
  script.events = {tone_buffer(SampleFormat::F32)};
  script.repeat = true;
  scope.host->set_script("spk", script);
  scope.host->set_script("hdmi", script);

  auto matched = LoopbackClipCapture(scope.host, "  SPEAKERS ", 100ms).capture_clip();
  ASSERT_TRUE(matched) << capture_error_to_string(matched.error());
  EXPECT_EQ(matched->test->loopback_selection, "ok:substring_match");
  EXPECT_EQ(matched->test->requested_device_name, "SPEAKERS");
  EXPECT_EQ(matched->test->device_name, "Laptop Speakers");
  EXPECT_GT(matched->test->timing->chunks, 0u);
  EXPECT_EQ(scope.host->last_stream()->device_id(), "spk");

  auto fallback = LoopbackClipCapture(scope.host, "   ", 100ms).capture_clip();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->test->loopback_selection, "ok:default");
  EXPECT_FALSE(fallback->test->requested_device_name);

  auto none = LoopbackClipCapture(scope.host, "Nope \"x\"", 100ms).capture_clip();
  EXPECT_EQ(capture_error_to_string(none.error()), "audio device error: loopback: no device name contains \"Nope \\\"x\\\"\"");

  scope.host->set_default(Direction::Output, std::nullopt);
  EXPECT_EQ(capture_error_to_string(LoopbackClipCapture(scope.host, std::nullopt, 100ms).capture_clip().error()),
            "audio device error: loopback: this platform reports no default device to record from");
}

TEST_F(ClipTest, ALostMicrophoneReturnsWhatWasRecorded) {
  MicClipCapture clips(scope.host, {}, 1000ms);
  std::thread unplug([&] {
    // Unplugged once the microphone has handed the clip some audio.
    testing::wait_for([&] {
      auto s = scope.host->last_stream();
      return s && s->playing() && s->captured_samples() > 0;
    });
    scope.host->remove_device("mic");
  });
  auto clip = clips.capture_clip();
  unplug.join();
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().kind, CaptureErrorKind::DeviceLost);
  ASSERT_TRUE(clip.error().recorded);
  EXPECT_GT(clip.error().recorded->report.samples, 0u);
}

TEST_F(ClipTest, AClipThatHangsTimesOut) {
  scope.host->set_pause_delay(5600ms);
  auto clip = MicClipCapture(scope.host, {}, 100ms).capture_clip();
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().kind, CaptureErrorKind::StopTimeout);
  // The bound it gave up after; the wait itself is not timed here.
  EXPECT_EQ(clip.error().waited, 100ms + kClipStopDeadline);
  // The detached thread lets go of the host when it has finished, its audio worker joined; the
  // process must not end before that.
  EXPECT_TRUE(testing::wait_for([&] { return scope.host.use_count() == 1; }));
}

}  // namespace
}  // namespace velto_core::capture
