/*
 * Takes captures from opening to report on the fake host and checks where each kind of failure
 * surfaces. A selection that contradicts its route is refused by open_track_capture itself. A
 * stream that fails to build or play does so after a successful open, so its error comes back from
 * stop_track_capture and through the notifier. The last test runs both tracks to a normal end and
 * compares the report with the delivered blocks.
 */
#include "velto_core/capture/track_capture_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::drain_blocks;
using testing::timeline_end;
using testing::TrackCaptureTest;

// The route says Microphone and the selection System. Zero streams built shows that the refusal
// comes before any stream is built.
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
    // Kept apart from `text` because the two can differ: for a failed start the notifier gets the
    // bare message, while the returned error adds the "audio device error: " prefix.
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
    // No stop request is needed, as the track ends by itself; the 5 s only bound the wait. The
    // notifier must have run by the time this returns, because `reports` is compared right after.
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
    // The origin of 16000 puts the track one second into the timeline. Block starts and
    // end_position are absolute, so both include it.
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
    // 400 ms of audio is about 6400 samples at 16 kHz; asking for 3000 tolerates a slow machine.
    EXPECT_GT(report->audio_samples, 3000u);
    EXPECT_FALSE(report->end.failed);
    // The capture got a copy of `sel`, but both copies share one slot, so the device it resolved
    // is visible here.
    auto resolved = sel.resolved->get();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->entry_key, "system_default");
    EXPECT_EQ(resolved->device_name, track == MeetingTrack::Microphone ? "Desk Mic" : "Speakers");
    EXPECT_TRUE(lrx.try_recv());
  }
}

}  // namespace
}  // namespace velto_core::capture
