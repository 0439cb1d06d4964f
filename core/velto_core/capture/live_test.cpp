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

}  // namespace
}  // namespace velto_core::capture
