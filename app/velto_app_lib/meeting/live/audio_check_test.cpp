// The meeting-audio check over a fake output device, and the command's refusals.
#include "velto_app_lib/meeting/live/audio_check.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/live/live_test_support.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/capture/capture_test_support.hpp"

namespace velto_app_lib::meeting::live {
namespace {

using namespace std::chrono_literals;
namespace ct = velto_core::capture::testing;
namespace fa = velto_platform::audio;

// Each case isolates one rule: an unopened capture wins over 5 packets with a peak of 0.5, and
// zero packets win over the peak. A peak of exactly 0.001 is still silence, while 0.0011 is sound.
TEST(MeetingAudioCheck, VerdictsFollowPacketsAndPeak) {
  struct Case {
    bool opened;
    std::uint64_t packets;
    float peak;
    MeetingAudioVerdict want;
  };
  for (const auto& c : {Case{false, 5, 0.5f, MeetingAudioVerdict::OpenFailed}, Case{true, 0, 0.0f, MeetingAudioVerdict::NoPackets},
                        Case{true, 9, 0.0f, MeetingAudioVerdict::AllZero}, Case{true, 9, 0.001f, MeetingAudioVerdict::AllZero},
                        Case{true, 9, 0.0011f, MeetingAudioVerdict::Signal}, Case{true, 1, 1.0f, MeetingAudioVerdict::Signal}}) {
    EXPECT_EQ(decide_meeting_audio(c.opened, c.packets, c.peak), c.want) << c.packets << " packets, peak " << c.peak;
  }
}

// What the system's output sends decides the verdict; a device that sends nothing is told apart
// from one that sends silence.
TEST(MeetingAudioCheck, ListensToTheSystemsOutput) {
  struct Case {
    std::optional<std::vector<float>> plays;
    std::chrono::milliseconds listen;
    MeetingAudioVerdict want;
  };
  // The first two devices both send packets and differ only in the samples. The third has nothing
  // to send, so the loop waits out its whole time, which is why that time is kept to 300 ms.
  const std::vector<Case> cases = {{ct::sine(500.0, 48000, 480, 0.3, 2), 3s, MeetingAudioVerdict::Signal},
                                   {std::vector<float>(960, 0.0f), 3s, MeetingAudioVerdict::AllZero},
                                   {std::nullopt, 300ms, MeetingAudioVerdict::NoPackets}};
  for (const auto& c : cases) {
    ct::FakeHostScope scope;
    scope.host->add_device(ct::speaker("spk", "Speakers"));
    scope.host->set_default(fa::Direction::Output, "spk");
    // Without a script the fake device opens but sends no packets, which is the NoPackets case.
    if (c.plays) {
      fa::FakeScript script;
      script.events = {fa::fake_f32(*c.plays)};
      script.repeat = true;
      scope.host->set_script("spk", script);
    }
    // Asks for the system default, which resolves to "spk" because it was made the default output
    // above.
    velto_core::capture::TrackSelection selection{.track = velto_core::capture::MeetingTrack::System, .order = {ct::system_default()}};
    auto verdict = listen_to_meeting_audio(scope.host, selection, c.listen);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, c.want) << meeting_audio_verdict_name(*verdict);
  }
}

TEST(MeetingAudioCheck, TheCommandRefusesWhileAnythingRecordsAndSaysWhenNoAudioCame) {
  testing::LiveRig rig;
  // A count above zero is what makes the command refuse; it goes back to 0 below so that the
  // second call gets past that check.
  rig.app().process().meeting_session_active.store(1);
  auto refused = test_meeting_audio(rig.app(), 10ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Finish the meeting or dictation first.");
  rig.app().process().meeting_session_active.store(0);
  // Without a machine there is no audio host, so listening ends at once with OpenFailed, and the
  // command reports it with the same sentence as a device that sent nothing.
  rig.app().states().machine.set(nullptr);
  auto silent = test_meeting_audio(rig.app(), 10ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "The sound output device sent no audio.");
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
