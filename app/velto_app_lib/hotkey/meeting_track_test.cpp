/*
 * Opens microphone and system tracks through MeetingTrackOpener on a fake audio host, then applies
 * the two meeting-row updates to records in memory. The track tests ask who holds a sending end of
 * the level channel, and they find out by checking whether the channel has closed. record() goes
 * through a whole open, capture and stop, so the capture has ended before a test examines the
 * channel. The row tests need no host and compare a record before and after.
 */
#include "velto_app_lib/hotkey/meeting_track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/test_support.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using velto_core::capture::LevelReading;
using velto_core::capture::make_channel;
using velto_core::capture::MeetingTrack;
using velto_core::capture::Receiver;
using velto_core::capture::RecvStatus;
using velto_core::capture::TrackLevelRoute;
using velto_core::meeting::TrackBlock;
using velto_core::meeting::store::MeetingInvite;
using velto_core::meeting::store::MeetingRecord;
using velto_core::meeting::store::MeetingState;
namespace ct = velto_core::capture::testing;

// Drains the channel; true when every sending end is gone.
bool closed(Receiver<LevelReading>& rx) {
  // Queued readings are taken out first so that they cannot hide the closed state. The deadline
  // below is the present moment, so an empty channel with a living sender gives false without
  // waiting.
  while (rx.try_recv()) {
  }
  LevelReading r;
  return rx.recv_until(std::chrono::steady_clock::now(), r) == RecvStatus::Closed;
}

class TrackOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override is not part of the fixture and would outlast it, so TearDown replaces it with
    // an empty one.
    velto_core::capture::override_denoiser_model(ct::read_model("denoiser_identity.onnx"));
    scope.host->add_device(ct::mic("mic", "Desk Mic", 48000, 1));
    scope.host->add_device(ct::speaker("spk", "Speakers", 44100, 2));
    scope.host->set_default(velto_core::capture::Direction::Input, "mic");
    scope.host->set_default(velto_core::capture::Direction::Output, "spk");
    velto_platform::audio::FakeScript mic;
    // 480 samples at 48000 Hz are 10 ms, which is five whole periods of 500 Hz, so the repeated
    // block joins without a jump. The speaker's 441 at 44100 Hz span the same 10 ms.
    mic.events = {velto_platform::audio::fake_f32(ct::sine(500.0, 48000, 480, 0.3))};
    mic.repeat = true;
    scope.host->set_script("mic", mic);
    velto_platform::audio::FakeScript spk;
    spk.events = {velto_platform::audio::fake_f32(ct::sine(500.0, 44100, 441, 0.3, 2))};
    spk.repeat = true;
    scope.host->set_script("spk", spk);
  }
  void TearDown() override { velto_core::capture::override_denoiser_model({}); }

  // Opens the track, waits for its audio and stops it.
  void record(const MeetingTrackOpener& opener, MeetingTrack track, std::optional<velto_core::capture::LevelSender> level) {
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    auto c = opener.open_meeting_track(TrackLevelRoute{std::move(level), 0, track}, tx, {}, {});
    // Gives up the test's own sending end, so the block channel is not kept open by it.
    tx.release();
    ASSERT_TRUE(c) << velto_core::capture::capture_error_to_string(c.error());
    ASSERT_TRUE(ct::wait_for([&] { return c->shared()->audio_started(); }));
    // Audio has only just started at this point; the pause gives level readings time to arrive
    // before the stop.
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
  // The only sender moves into the request. The test keeps none, so the channel can close only if
  // the opener and the capture let go of it too.
  record(opener, MeetingTrack::Microphone, std::move(ltx));
  EXPECT_TRUE(closed(lrx)) << "the request's sender was released and the capture got none";
  auto status = opener.microphone_device_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->entry_key, "system_default");
  EXPECT_EQ(status->device_name, "Desk Mic");
  EXPECT_FALSE(opener.system_device_status());
}

TEST_F(TrackOpener, EveryOpenOfTheSystemTrackFeedsTheOneLevelChannelUntilEverySenderIsGone) {
  auto [ltx, lrx] = make_channel<LevelReading>(64);
  // Held by pointer so that the test can destroy the opener at a chosen moment and watch the
  // channel close.
  auto opener = std::make_shared<MeetingTrackOpener>(scope.host, std::nullopt, std::move(ltx),
                                                     meeting_start_handles_new({}, {ct::system_default()}));
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "start" : "reopen");
    // Removes readings left by the pass before, so one found after the recording must come from
    // this open.
    while (lrx.try_recv()) {
    }
    // The request brings no sender of its own, so any reading that arrives came through the
    // opener's.
    record(*opener, MeetingTrack::System, std::nullopt);
    EXPECT_TRUE(lrx.try_recv()) << "the capture had a sending end of the opener's channel";
    EXPECT_FALSE(closed(lrx)) << "the opener still holds its own";
    auto status = opener->system_device_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->device_name, "Speakers");
  }
  opener.reset();
  EXPECT_TRUE(closed(lrx));
}

// The row starts with a title and an invite already set, so an update that should clear or replace
// them shows up in the comparison.
MeetingRecord row(MeetingState state, std::string context_text = "", std::uint32_t rev = 0) {
  MeetingRecord r;
  r.id = "m1";
  r.state = state;
  r.title = "Old title";
  r.context = {std::move(context_text), rev};
  r.invite = MeetingInvite{"google", "old-event", "Old", ""};
  return r;
}

// Only a recording row is changed. An empty context takes the invite's text and its rev goes from
// 0 to 1, while a filled one keeps both text and rev, such as "mine" at 4. Linking no invite still
// counts as linked: it clears the title and the invite.
TEST(MeetingRowUpdates, LinkingAnInvite) {
  const MeetingInvite standup{"google", "evt-1", "Standup", "Agenda: demos"};
  const MeetingInvite untitled{"microsoft", "evt-2", std::nullopt, "Notes"};
  struct Case {
    const char* name;
    MeetingRecord before;
    std::optional<MeetingInvite> invite;
    bool linked;
    MeetingRecord after;
  };
  auto with = [](MeetingRecord r, std::optional<std::string> title, velto_core::meeting::MeetingContext ctx,
                 std::optional<MeetingInvite> inv) {
    r.title = std::move(title);
    r.context = std::move(ctx);
    r.invite = std::move(inv);
    return r;
  };
  const std::vector<Case> cases = {
      {"not recording: unchanged even with an invite", row(MeetingState::Completed), standup, false, row(MeetingState::Completed)},
      {"recording, empty context: title, context and invite", row(MeetingState::Recording), standup, true,
       with(row(MeetingState::Recording), "Standup", {"Agenda: demos", 1}, standup)},
      {"recording with a context: context and rev kept", row(MeetingState::Recording, "mine", 4), standup, true,
       with(row(MeetingState::Recording), "Standup", {"mine", 4}, standup)},
      {"an invite without a title clears the title", row(MeetingState::Recording), untitled, true,
       with(row(MeetingState::Recording), std::nullopt, {"Notes", 1}, untitled)},
      {"no invite clears title and invite, keeps context", row(MeetingState::Recording, "mine", 2), std::nullopt, true,
       with(row(MeetingState::Recording), std::nullopt, {"mine", 2}, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.before;
    // Starts at the opposite of the expected value, so the update has to write the flag in every
    // case, also when the answer is false.
    bool linked = !c.linked;
    InviteLinkUpdate{linked, c.invite}(r);
    EXPECT_EQ(linked, c.linked);
    EXPECT_EQ(r, c.after);
  }
}

TEST(MeetingRowUpdates, StoringADescriptionCountsOnlyRealChanges) {
  struct Case {
    std::string held;
    std::uint32_t rev;
    std::string text;
    std::string stored;
    std::uint32_t rev_after;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Storing the same text leaves rev 3 alone, and a first text takes it from 0 to 1. At the
  // largest value the text still changes but rev stays there and does not wrap to 0. Emptying a
  // text is a real change, 5 to 6.
  for (const Case& c : {Case{"same", 3, "same", "same", 3}, Case{"", 0, "new", "new", 1}, Case{"old", kMax, "new", "new", kMax},
                        Case{"old", 5, "", "", 6}}) {
    // The row is Completed on purpose: unlike linking an invite, storing a description does not
    // need a running recording.
    auto r = row(MeetingState::Completed, c.held, c.rev);
    DescriptionUpdate{c.text}(r);
    EXPECT_EQ(r.context.text, c.stored);
    EXPECT_EQ(r.context.rev, c.rev_after);
    EXPECT_EQ(r.title, "Old title") << "whatever the state, only the context changes";
  }
}

}  // namespace
}  // namespace velto_app_lib::hotkey
