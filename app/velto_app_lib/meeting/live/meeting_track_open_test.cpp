// The opener through which a meeting opens, and reopens, the capture of each track.
#include "velto_app_lib/meeting/live/meeting_track.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"

namespace velto_app_lib::meeting::live {
namespace {

using namespace std::chrono_literals;
using velto_core::capture::LevelReading;
using velto_core::capture::make_channel;
using velto_core::capture::MeetingTrack;
using velto_core::capture::Receiver;
using velto_core::capture::RecvStatus;
using velto_core::capture::TrackLevelRoute;
using velto_core::meeting::TrackBlock;
namespace ct = velto_core::capture::testing;

// Drains the channel; true when every sending end is gone.
bool closed(Receiver<LevelReading>& rx) {
  // Readings still queued have to go first, or the receive below would return one of them instead
  // of the channel's state.
  while (rx.try_recv()) {
  }
  LevelReading r;
  // With the present moment as its deadline this asks for the state without waiting, so an empty
  // channel that still has a sender gives false.
  return rx.recv_until(std::chrono::steady_clock::now(), r) == RecvStatus::Closed;
}

// Sets up a fake host with one microphone and one speaker, each the default of its direction, so
// that a system default entry resolves to a known name.
class TrackOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    velto_core::capture::override_denoiser_model(ct::read_model("denoiser_identity.onnx"));
    scope.host->add_device(ct::mic("mic", "Desk Mic", 48000, 1));
    scope.host->add_device(ct::speaker("spk", "Speakers", 44100, 2));
    scope.host->set_default(velto_core::capture::Direction::Input, "mic");
    scope.host->set_default(velto_core::capture::Direction::Output, "spk");
    velto_platform::audio::FakeScript mic;
    // 480 samples at 48000 Hz make 10 ms, as do the speaker's 441 at 44100 Hz; `repeat` keeps the
    // audio coming for as long as a capture runs.
    mic.events = {velto_platform::audio::fake_f32(ct::sine(500.0, 48000, 480, 0.3))};
    mic.repeat = true;
    scope.host->set_script("mic", mic);
    velto_platform::audio::FakeScript spk;
    spk.events = {velto_platform::audio::fake_f32(ct::sine(500.0, 44100, 441, 0.3, 2))};
    spk.repeat = true;
    scope.host->set_script("spk", spk);
  }
  // The override is not part of the fixture object, so it has to be taken back for the tests that
  // follow.
  void TearDown() override { velto_core::capture::override_denoiser_model({}); }

  // Opens the track, waits for its audio and stops it.
  void record(const MeetingTrackOpener& opener, MeetingTrack track, std::optional<velto_core::capture::LevelSender> level) {
    // Nothing reads `rx` here, so the channel has to hold the blocks of the whole short recording.
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    auto c = opener.open_meeting_track(TrackLevelRoute{std::move(level), 0, track}, tx, {}, {});
    // The opener was given a copy of `tx`; this lets go of the helper's own sending end.
    tx.release();
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next line.
    ASSERT_TRUE(c) << velto_core::capture::capture_error_to_string(c.error());
    // Waiting for the first audio makes the 200 ms below count from running audio and not from the
    // open call.
    ASSERT_TRUE(ct::wait_for([&] { return c->shared()->audio_started(); }));
    std::this_thread::sleep_for(200ms);
    velto_core::capture::request_track_stop(*c);
    auto report = velto_core::capture::stop_track_capture(std::move(*c), std::chrono::nanoseconds::max());
    ASSERT_TRUE(report) << velto_core::capture::capture_error_to_string(report.error());
  }

  ct::FakeHostScope scope;
};

TEST_F(TrackOpener, AMicrophoneOpenWithoutAnOpenerLevelSlotHandsTheCaptureNoLevelSender) {
  auto [ltx, lrx] = make_channel<LevelReading>(8);
  MeetingTrackOpener opener(scope.host, std::nullopt, std::nullopt, meeting_start_handles_new({ct::system_default()}, {}));
  EXPECT_FALSE(opener.microphone_device_status()) << "nothing chosen before the first capture";
  record(opener, MeetingTrack::Microphone, std::move(ltx));
  // The sender was moved into the request, so replacing the request's level with the opener's
  // empty one destroyed the last sending end.
  EXPECT_TRUE(closed(lrx)) << "the request's sender was released and the capture got none";
  auto status = opener.microphone_device_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->entry_key, "system_default");
  EXPECT_EQ(status->device_name, "Desk Mic");
  EXPECT_FALSE(opener.system_device_status());
}

TEST_F(TrackOpener, EveryOpenOfTheSystemTrackFeedsTheOneLevelChannelUntilEverySenderIsGone) {
  auto [ltx, lrx] = make_channel<LevelReading>(64);
  auto opener = std::make_shared<MeetingTrackOpener>(scope.host, std::nullopt, std::move(ltx),
                                                     meeting_start_handles_new({}, {ct::system_default()}));
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "start" : "reopen");
    // Readings left from the earlier round would satisfy the check after `record`, so they are
    // drained first.
    while (lrx.try_recv()) {
    }
    record(*opener, MeetingTrack::System, std::nullopt);
    EXPECT_TRUE(lrx.try_recv()) << "the capture had a sending end of the opener's channel";
    // `closed` drains the channel too, so it has to come after the check for a reading.
    EXPECT_FALSE(closed(lrx)) << "the opener still holds its own";
    auto status = opener->system_device_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->device_name, "Speakers");
  }
  // Both captures have been stopped by now, which leaves the opener's sender as the last one.
  opener.reset();
  EXPECT_TRUE(closed(lrx));
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
