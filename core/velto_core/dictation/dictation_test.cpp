/*
 * These tests drive the dictation parts through their public calls and check the returned values.
 * The chord tracker tests feed lists of edges to a plain tracker and follow its phase and the
 * process-wide active count through stopping, cancelling and abandoning. The others check that the
 * failure slot keeps one failure, that the no-sound watch counts down on made-up times, and that
 * the reaper logs when there is no consumer. No test sleeps, since each moment is passed in.
 */
#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/activity.hpp"
#include "velto_core/dictation/chord_tracker.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/dictation/reaper.hpp"

namespace velto_core::dictation {
namespace {

using namespace std::chrono_literals;
using K = HotkeyEdgeKind;
using R = HotkeyRole;
using A = ChordAction;

// Runs the edges in order on the one tracker and keeps one action per edge, so the expected list
// lines up with the input. Time and session stay at their defaults.
std::vector<A> apply(ChordTracker& t, std::vector<std::pair<R, K>> edges) {
  std::vector<A> out;
  for (auto [r, k] : edges) out.push_back(chord_tracker_apply_edge(t, HotkeyEdge{r, k, {}}));
  return out;
}

TEST(ChordTracker, HoldToggleCancelAndTheActiveCount) {
  // The tracker raises the one dictation counter that the crash side reads.
  auto& count = crash_report::dictation_activity();
  // The count belongs to the whole process, so the checks compare with this starting value rather
  // than with zero.
  const auto base = count.load();

  ChordTracker hold;
  // The Markdown press lands while Dictate is already capturing and yields None; it neither starts
  // a second capture nor ends the first.
  EXPECT_EQ(apply(hold, {{R::Dictate, K::Pressed}, {R::Markdown, K::Pressed}, {R::Dictate, K::Released}}),
            (std::vector<A>{A::StartCapture, A::None, A::StopCapture}));
  // StopCapture alone does not give the count back: it stays raised through Stopping until
  // chord_tracker_finish_stopping.
  EXPECT_EQ(count.load(), base + 1);
  EXPECT_EQ(crash_report::current_capability(), trace::Capability::Dictation);
  // Stopping ignores everything, a cancel included.
  EXPECT_EQ(apply(hold, {{R::Cancel, K::Pressed}, {R::Dictate, K::Pressed}}), (std::vector<A>{A::None, A::None}));
  chord_tracker_finish_stopping(hold);
  EXPECT_EQ(count.load(), base);
  EXPECT_EQ(hold.phase, ChordPhase::Idle);
  EXPECT_EQ(crash_report::current_capability(), trace::Capability::Idle);

  ChordTracker toggle;
  toggle.toggle = true;
  // In toggle mode the release between the two presses does nothing, and the second press stops
  // the capture.
  EXPECT_EQ(apply(toggle, {{R::Dictate, K::Pressed}, {R::Dictate, K::Released}, {R::Dictate, K::Pressed}}),
            (std::vector<A>{A::StartCapture, A::None, A::StopCapture}));
  chord_tracker_finish_stopping(toggle);

  ChordTracker c;
  // A Cancelled edge on an idle tracker is None. The Cancel key then ends a capture that the
  // Markdown key started.
  EXPECT_EQ(apply(c, {{R::Dictate, K::Cancelled}, {R::Markdown, K::Pressed}, {R::Cancel, K::Pressed}}),
            (std::vector<A>{A::None, A::StartCapture, A::CancelCapture}));
  // A cancel returns the count at once, with no stopping phase to finish.
  EXPECT_EQ(count.load(), base);
  // Ended stops a capture just as a release does in hold mode.
  EXPECT_EQ(apply(c, {{R::Dictate, K::Pressed}, {R::Dictate, K::Ended}}), (std::vector<A>{A::StartCapture, A::StopCapture}));
  chord_tracker_abandon_capture(c);  // not capturing: nothing
  EXPECT_EQ(c.phase, ChordPhase::Stopping);
  chord_tracker_finish_stopping(c);
  EXPECT_EQ(apply(c, {{R::Dictate, K::Pressed}}), (std::vector<A>{A::StartCapture}));
  chord_tracker_finish_stopping(c);  // capturing: nothing
  EXPECT_EQ(c.phase, ChordPhase::Capturing);
  // Abandoning a running capture lowers the count directly, without passing through Stopping.
  chord_tracker_abandon_capture(c);
  EXPECT_EQ(count.load(), base);
}

// The commands of a desktop's shortcut settings: a start never stops and a stop ends whichever
// dictation records, in either mode, and both are nothing while a dictation is being stopped.
TEST(ChordTracker, StartAndStopCommands) {
  for (bool toggle : {false, true}) {
    ChordTracker t;
    t.toggle = toggle;
    // Traced: Stop while idle is None, Start captures, the second Start is None, Stop stops. The
    // tracker is now Stopping, so the last Start and Stop are both None.
    EXPECT_EQ(apply(t, {{R::Dictate, K::Stop}, {R::Dictate, K::Start}, {R::Dictate, K::Start}, {R::Dictate, K::Stop},
                        {R::Dictate, K::Start}, {R::Dictate, K::Stop}}),
              (std::vector<A>{A::None, A::StartCapture, A::None, A::StopCapture, A::None, A::None}))
        << toggle;
    chord_tracker_finish_stopping(t);
    // The Stop edge carries the Dictate role but ends the Markdown capture: for this command the
    // role need not match.
    EXPECT_EQ(apply(t, {{R::Markdown, K::Pressed}, {R::Dictate, K::Start}, {R::Dictate, K::Stop}}),
              (std::vector<A>{A::StartCapture, A::None, A::StopCapture}))
        << toggle;
    chord_tracker_finish_stopping(t);
    EXPECT_EQ(t.phase, ChordPhase::Idle);
    EXPECT_FALSE(t.count_held);
  }
}

TEST(LiveFailureSlot, KeepsTheFirstFailureAndHonoursClose) {
  LiveFailureSlot slot;
  EXPECT_TRUE(slot.live_failure_record(LiveFailureStage::Capture, "mic lost"));
  // The second record is refused with false, and the first failure's stage and text stay.
  EXPECT_FALSE(slot.live_failure_record(LiveFailureStage::Asr, "second"));
  EXPECT_EQ(slot.failure_flag()->load(), 1);
  EXPECT_EQ(slot.live_failure_peek()->second, "mic lost");
  EXPECT_EQ(slot.live_failure_take_message(), "mic lost");
  // The message can be taken once; the stage is still there to peek at afterwards.
  EXPECT_FALSE(slot.live_failure_take_message());
  EXPECT_EQ(live_failure_stage_name(slot.live_failure_peek()->first), "capture");

  LiveFailureSlot closed;
  closed.close();
  EXPECT_FALSE(closed.live_failure_record(LiveFailureStage::Asr, "x"));
  EXPECT_FALSE(closed.live_failure_peek());
  EXPECT_FALSE(closed.live_failure_take_message());

  // Only the Failed outcome passes its text on here; Stopped gives nothing although it carries
  // "x".
  EXPECT_EQ(capture_end_message({CaptureEndOutcome::Kind::Failed, "gone"}), "gone");
  EXPECT_FALSE(capture_end_message({CaptureEndOutcome::Kind::Stopped, "x"}));
  EXPECT_EQ(hotkey_error_fmt({HotkeyError::Kind::ListenerInstall, "no X"}), "hotkey listener install failed: no X");
}

TEST(NoSoundWatch, CountsDownClearsAndStops) {
  const auto t0 = velto_base::clock::MonoTime{} + 1000s;
  NoSoundWatch w{t0};
  EXPECT_TRUE(std::holds_alternative<NoSoundNothing>(no_sound_check(w, t0 + 7900ms, {8, 0})));
  EXPECT_TRUE(std::holds_alternative<NoSoundNothing>(no_sound_check(w, t0 + 9s, {7, 0})));  // 7 exactly: no signal holds not
  // At 8 s with a first reading of 8 the countdown begins. Neither 7.9 s with 8 nor 9 s with 7 was
  // enough.
  auto v = no_sound_check(w, t0 + 8s, {8, 0});
  ASSERT_TRUE(std::holds_alternative<NoSoundCountdown>(v));
  EXPECT_EQ(std::get<NoSoundCountdown>(v).remaining, 30s);
  EXPECT_EQ(std::get<NoSoundCountdown>(v).reason, NoSoundReason::NoSignal);
  // The same reading again is not reported twice.
  EXPECT_TRUE(std::holds_alternative<NoSoundNothing>(no_sound_check(w, t0 + 8s, {8, 0})));
  // Sound returns: cleared, and the thresholds count from now.
  EXPECT_TRUE(std::holds_alternative<NoSoundCleared>(no_sound_check(w, t0 + 10s, {0, 0})));
  // 17 s is only 7 s after the clear at 10 s, so the 8 s have not passed again.
  EXPECT_TRUE(std::holds_alternative<NoSoundNothing>(no_sound_check(w, t0 + 17s, {8, 0})));

  NoSoundWatch s{t0};
  auto silent = no_sound_check(s, t0 + 30s, {0, 1});
  EXPECT_EQ(std::get<NoSoundCountdown>(silent).reason, NoSoundReason::Silence);
  // The reason may change in mid-countdown without restarting it: begun at 30 s for 30 s, it has
  // 15 s left at 45 s and stops at 60 s.
  auto switched = no_sound_check(s, t0 + 45s, {8, 1});
  EXPECT_EQ(std::get<NoSoundCountdown>(switched).reason, NoSoundReason::NoSignal);
  EXPECT_EQ(std::get<NoSoundCountdown>(switched).remaining, 15s);
  EXPECT_EQ(std::get<NoSoundStop>(no_sound_check(s, t0 + 60s, {8, 1})).reason, NoSoundReason::NoSignal);
  // Once the stop has been reported, later checks stay quiet.
  EXPECT_TRUE(std::holds_alternative<NoSoundNothing>(no_sound_check(s, t0 + 61s, {8, 1})));
}

TEST(Reaper, WithoutAConsumerLogsAtOnce) {
  // The sink has to exist before the call, or the log line would not be captured.
  velto_base::logging::CaptureSink logs;
  EXPECT_EQ(reap_discarded_consumer(NoConsumer{}), "unavailable fast path had no consumer to discard");
  auto e = logs.find("fast-path consumer reaped after cancel/failure; nothing delivered");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].target, "velto_core::dictation");
}

}  // namespace
}  // namespace velto_core::dictation
