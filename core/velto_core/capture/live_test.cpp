#include "velto_core/capture/live.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "velto_core/capture/clip.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;
using velto_platform::audio::StreamError;
using velto_platform::audio::StreamErrorKind;

constexpr std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> kDeadlines{5s, 10s};

// 10 ms of a 48 kHz stereo tone per buffer, in the given format.
velto_platform::audio::FakeBuffer tone_buffer(SampleFormat format) {
  const auto f = testing::sine(1000.0, 48000, 480, 0.5, 2);
  if (format == SampleFormat::I16) {
    std::vector<std::int16_t> v(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) v[i] = static_cast<std::int16_t>(f[i] * 32767.0f);
    return velto_platform::audio::fake_i16(v);
  }
  if (format == SampleFormat::U16) {
    std::vector<std::uint16_t> v(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) v[i] = static_cast<std::uint16_t>(f[i] * 32767.0f + 32768.0f);
    return velto_platform::audio::fake_u16(v);
  }
  return velto_platform::audio::fake_f32(f);
}

class LiveCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    override_denoiser_model(testing::read_model("denoiser_identity.onnx"));
    add_mic(SampleFormat::F32);
  }
  void TearDown() override {
    // A detached capture may still be finishing.
    testing::wait_for([] { return capture_in_flight().load() == 0; });
    override_denoiser_model({});
  }
  void add_mic(SampleFormat format, bool repeat = true) {
    scope.host->add_device(testing::mic("mic", "Desk Mic", 48000, 2, format));
    scope.host->set_default(Direction::Input, "mic");
    FakeScript script;
    script.events = {tone_buffer(format)};
    script.repeat = repeat;
    scope.host->set_script("mic", script);
  }
  [[nodiscard]] std::expected<LiveCapture, CaptureError> start(CaptureTap tap, CaptureFailureNotifier notifier = {}) {
    auto [tx, rx] = make_channel<LevelReading>(4);
    levels = std::move(rx);
    return start_live_capture(scope.host, tx, {std::move(tap)}, {}, DeviceLostCallback([this] { ++lost; }), std::move(notifier),
                              clock);
  }

  // The stop tail runs on this clock; it moves only when a test moves it.
  velto_base::clock::ManualClock clock;
  testing::FakeHostScope scope;
  Receiver<LevelReading> levels;
  std::atomic<int> lost{0};
};

TEST_F(LiveCaptureTest, RecordsAndDeliversThroughTheTap) {
  for (auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    testing::FakeHostScope fresh;
    scope.host = fresh.host;
    add_mic(format);
    auto [tx, rx] = make_channel<std::vector<float>>();
    CaptureTap tap{tx, new_counter()};
    auto capture = start(tap);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture_in_flight().load(), 1u);
    EXPECT_EQ(capture_error_to_string(start_live_capture(scope.host, std::nullopt, {}, {}, {}, {}).error()),
              "audio device error: previous capture is still stopping");
    ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
    std::this_thread::sleep_for(300ms);
    auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
    ASSERT_TRUE(end) << capture_error_to_string(end.error());
    EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
    const auto& rec = end->recording;
    std::vector<float> got;
    while (auto b = rx.try_recv()) got.insert(got.end(), b->begin(), b->end());
    EXPECT_EQ(got.size(), rec.report.samples);
    EXPECT_GT(rec.report.samples, 2000u);
    EXPECT_EQ(tap.drops->load(), 0u);
    EXPECT_NEAR(rec.report.rms_dbfs, -9.03, 0.5);
    EXPECT_EQ(rec.device_name, "Desk Mic");
    EXPECT_EQ(rec.input_rank, 0);
    EXPECT_TRUE(rec.capture_open);
    EXPECT_FALSE(rec.report.recording);
    EXPECT_TRUE(levels.try_recv());
    EXPECT_TRUE(testing::wait_for([] { return capture_in_flight().load() == 0; }));
  }
}

TEST_F(LiveCaptureTest, StopTailKeepsRecording) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  auto stopping = std::async(std::launch::async, [&] {
    return stop_live_capture(std::move(*capture), 250'000'000, kDeadlines);
  });
  // However long the machine takes, the recording goes on until the tail has passed on the clock.
  EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);
  clock.advance(249ms);
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
  clock.advance(1ms);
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
  ASSERT_TRUE(end);
  const auto e = sink.find(
      "failed to pause the input stream before drop; the device may stay held (known CoreAudio behaviour)");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("err"), "device wedged");
}

TEST_F(LiveCaptureTest, DeviceLossEndsTheCapture) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto capture = start(CaptureTap{tx, new_counter()});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(testing::wait_for([&] { return capture->shared()->audio_started(); }));
  scope.host->remove_device("mic");
  testing::wait_for([&] { return lost.load() != 0; });
  EXPECT_EQ(lost.load(), 1);
  auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::EndedByDeviceLoss);
  EXPECT_EQ(end->loss_text, "The requested audio device is not available. It may have been disconnected.");
  EXPECT_GT(end->recording.report.samples, 0u);
  EXPECT_TRUE(sink.contains("first device buffer reached the audio worker"));
}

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
         h.remove_device("mic");
         h.add_device(testing::mic("mic", "Broken Mic", 0, 1));
         h.set_default(Direction::Input, "mic");
       },
       "SustainedSilenceDetector cannot be built with a zero sample rate"},
  };
  for (const auto& c : cases) {
    testing::FakeHostScope fresh;
    scope.host = fresh.host;
    add_mic(SampleFormat::F32);
    c.arrange(*scope.host);
    std::vector<std::string> reports;
    CaptureFailureNotifier notifier([&](std::string t) { reports.push_back(std::move(t)); });
    auto capture = start(CaptureTap{}, notifier);
    ASSERT_TRUE(capture) << c.what;
    auto end = stop_live_capture(std::move(*capture), 0, kDeadlines);
    ASSERT_FALSE(end) << c.what;
    EXPECT_EQ(reports, std::vector<std::string>{c.reported}) << c.what;
    EXPECT_EQ(lost.load(), 0) << c.what;
  }
}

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

class ClipTest : public LiveCaptureTest {};

TEST_F(ClipTest, MicrophoneClips) {
  MicClipCapture clips(scope.host, {}, 100ms);
  for (int i = 0; i < 2; ++i) {
    auto clip = clips.capture_clip();
    ASSERT_TRUE(clip) << capture_error_to_string(clip.error());
    ASSERT_TRUE(clip->report.recording);
    EXPECT_EQ(clip->report.recording->size(), clip->report.samples);
    EXPECT_GT(clip->report.samples, 800u);
    EXPECT_LT(clip->report.samples, 4000u);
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
    testing::wait_for([&] {
      auto s = scope.host->last_stream();
      return s && s->playing();
    });
    std::this_thread::sleep_for(50ms);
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
  // Let the detached thread finish before the process ends.
  testing::wait_for([&] { return !scope.host->last_stream()->playing(); });
  std::this_thread::sleep_for(200ms);
}

}  // namespace
}  // namespace velto_core::capture
