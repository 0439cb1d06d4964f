/*
 * Opens captures on a fake host with the real clock and real threads, so the tests wait for audio
 * to start before they act. One capture is stopped the usual way, a request followed by a bounded
 * wait. Another gets no request and runs into its deadline, and a third ends because its device
 * disappears. Moving a capture into the stop call uses up its handle, so whatever the test needs
 * from it is read earlier.
 */
#include "velto_core/capture/track_capture_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::drain_blocks;
using testing::timeline_end;
using testing::TrackCaptureTest;

// The device stays silent for 600 ms, about 9600 samples at 16 kHz; the bound of 8000 leaves 100
// ms of slack for scheduling.
TEST_F(TrackCaptureTest, ADeviceThatStartsLateIsPrecededBySilence) {
  play_tone("mic", 48000, 1, 600ms);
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
  // Without a preceding request_track_stop nothing tells the source to end, so the 300 ms run out.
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
  // A separate channel keeps the second capture's blocks apart from those the detached one may
  // still send.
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
  // The test's own senders count too: rx cannot report Closed while tx is held.
  tx.release();
  tx2.release();
  // The first capture's command channel closed with its handle, so it ended by itself.
  TrackBlock b;
  RecvStatus st;
  // Queued blocks come out first. Each receive gets a fresh 2 s, and a timeout also leaves the
  // loop, failing the check below.
  do {
    st = rx.recv_until(std::chrono::steady_clock::now() + 2s, b);
  } while (st == RecvStatus::Value);
  EXPECT_EQ(st, RecvStatus::Closed);
}

}  // namespace
}  // namespace velto_core::capture
