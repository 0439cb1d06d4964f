#include "velto_core/capture/track_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_core/capture/track_capture.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using meeting::GapReason;
using meeting::TrackBlock;
using testing::drain_blocks;
using testing::timeline_end;
using testing::TrackWorkerTest;
using velto_platform::audio::FakeScript;

class TrackCaptureTest : public TrackWorkerTest {
 protected:
  void SetUp() override {
    TrackWorkerTest::SetUp();
    scope.host->add_device(testing::mic("mic", "Desk Mic", 48000, 1));
    scope.host->add_device(testing::speaker("spk", "Speakers", 44100, 2));
    scope.host->set_default(Direction::Input, "mic");
    scope.host->set_default(Direction::Output, "spk");
    FakeScript mic_script;
    mic_script.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 48000, 480, 0.3))};
    mic_script.repeat = true;
    scope.host->set_script("mic", mic_script);
    FakeScript spk_script;
    spk_script.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 44100, 441, 0.3, 2))};
    spk_script.repeat = true;
    scope.host->set_script("spk", spk_script);
  }
  testing::FakeHostScope scope;
};

TEST_F(TrackCaptureTest, MismatchedSelectionIsRefused) {
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  TrackSelection sel{MeetingTrack::System, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(capture_error_to_string(c.error()),
            "audio device error: a meeting track was asked to open with a selection for the other track");
  EXPECT_EQ(scope.host->streams_built(), 0);
}

// A stream that cannot be built or started ends the track at once: reported, returned, the
// worker joined and the device loss callback released uncalled.
TEST_F(TrackCaptureTest, AStreamThatCannotBeBuiltOrStartedEndsTheTrack) {
  struct Case {
    std::function<void(velto_platform::audio::FakeHost&)> arrange;
    std::string text;
    std::string reported;
  } cases[] = {
      {[](auto& h) { h.fail_next_build("busy"); }, "audio device error: failed to build input stream: busy",
       "audio device error: failed to build input stream: busy"},
      {[](auto& h) { h.fail_play("Stream command channel closed"); },
       "audio device error: failed to start track stream: Stream command channel closed",
       "failed to start track stream: Stream command channel closed"},
  };
  for (const auto& c : cases) {
    c.arrange(*scope.host);
    std::vector<std::string> reports;
    CaptureFailureNotifier notifier([&](std::string t) { reports.push_back(std::move(t)); });
    std::atomic<int> lost{0};
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
    auto capture = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx,
                                      DeviceLostCallback([&] { ++lost; }), notifier);
    tx.release();
    ASSERT_TRUE(capture);
    auto report = stop_track_capture(std::move(*capture), 5s);
    ASSERT_FALSE(report);
    EXPECT_EQ(capture_error_to_string(report.error()), c.text);
    EXPECT_EQ(reports, std::vector<std::string>{c.reported});
    EXPECT_EQ(lost.load(), 0);
  }
}

TEST_F(TrackCaptureTest, BothTracksRecordAGapFreeTimeline) {
  for (auto track : {MeetingTrack::Microphone, MeetingTrack::System}) {
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    auto [ltx, lrx] = make_channel<LevelReading>(16);
    TrackSelection sel{track, std::make_shared<ResolvedDeviceSlot>(), {testing::system_default()}};
    auto c = open_track_capture(scope.host, TrackLevelRoute{ltx, 16000, track}, sel, tx, {}, {});
    tx.release();
    ASSERT_TRUE(c);
    ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
    std::this_thread::sleep_for(400ms);
    request_track_stop(*c);
    // A deadline too far to add to now waits without one.
    auto report = stop_track_capture(std::move(*c), std::chrono::nanoseconds::max());
    ASSERT_TRUE(report) << capture_error_to_string(report.error());
    const auto blocks = drain_blocks(rx);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().start, 16000u);
    EXPECT_EQ(timeline_end(blocks, 16000), report->end_position);
    EXPECT_GT(report->audio_samples, 3000u);
    EXPECT_FALSE(report->end.failed);
    auto resolved = sel.resolved->get();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->entry_key, "system_default");
    EXPECT_EQ(resolved->device_name, track == MeetingTrack::Microphone ? "Desk Mic" : "Speakers");
    EXPECT_TRUE(lrx.try_recv());
  }
}

TEST_F(TrackCaptureTest, ADeviceThatStartsLateIsPrecededBySilence) {
  FakeScript late;
  late.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 48000, 480, 0.3))};
  late.repeat = true;
  late.first_delay = 600ms;
  scope.host->set_script("mic", late);
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  tx.release();
  ASSERT_TRUE(c);
  ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
  std::this_thread::sleep_for(200ms);
  request_track_stop(*c);
  auto report = stop_track_capture(std::move(*c), 5s);
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->gaps.empty());
  EXPECT_EQ(report->gaps[0].range.start, 0u);
  EXPECT_EQ(report->gaps[0].reason, GapReason::Synthesized);
  EXPECT_GE(report->gaps[0].range.end, 8000u);  // at least 500 ms
  const auto blocks = drain_blocks(rx);
  EXPECT_TRUE(blocks.front().synthesized);
  EXPECT_EQ(timeline_end(blocks, 0), report->end_position);
}

TEST_F(TrackCaptureTest, StopWithoutARequestTimesOutAndADeviceLossIsReported) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(1 << 16);
  TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  ASSERT_TRUE(c);
  ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
  auto shared = c->shared();
  auto timed_out = stop_track_capture(std::move(*c), 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, CaptureErrorKind::StopTimeout);
  EXPECT_TRUE(timed_out.error().audio_started);
  EXPECT_EQ(sink.find("a meeting track did not stop in time; detaching its thread so the session's stop sequence "
                      "continues (it may hold the device until the audio stack unblocks)")[0]
                .field("waited_ms"),
            "300");
  // The detached capture ends once its device is lost; the loss is reported once.
  std::atomic<int> lost{0};
  auto [tx2, rx2] = make_channel<TrackBlock>(1 << 16);
  auto c2 = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx2,
                               DeviceLostCallback([&] { ++lost; }), {});
  ASSERT_TRUE(c2);
  ASSERT_TRUE(testing::wait_for([&] { return c2->shared()->audio_started(); }));
  scope.host->remove_device("mic");
  auto report = stop_track_capture(std::move(*c2), 5s);
  ASSERT_TRUE(report);
  EXPECT_EQ(lost.load(), 1);
  EXPECT_GT(report->audio_samples, 0u);
  tx.release();
  tx2.release();
  // The first capture's command channel closed with its handle, so it ended by itself.
  TrackBlock b;
  RecvStatus st;
  do {
    st = rx.recv_until(std::chrono::steady_clock::now() + 2s, b);
  } while (st == RecvStatus::Value);
  EXPECT_EQ(st, RecvStatus::Closed);
}

}  // namespace
}  // namespace velto_core::capture
