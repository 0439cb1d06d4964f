/*
 * Runs the supervision loop on the test's own thread against a clock set by hand, and checks
 * pauses, sleep, the cap, the countdown, the watchdogs and the commands. A turn queues its
 * commands with a Stop behind them, so the loop ends without a second thread. Session state
 * carries over from one turn to the next, and tests read the result from the preset outcome, the
 * report and the events the hub delivered.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using testing::SessionFixture;
using O = MeetingOutcome;
namespace vthread = velto_base::thread;

constexpr std::uint64_t kMin = 60'000;

// The session is filled in by hand and no meeting is started, so the loop judges the tracks by the
// times a test writes into the slots.
class LoopTest : public SessionFixture {
 protected:
  LoopTest() : s(config()) {
    s.hub = std::make_shared<MeetingEventHub>();
    events = s.hub->subscribe();
    auto [tx, rx] = vthread::make_channel<SessionControl>();
    commands = std::move(tx);
    s.commands = std::move(rx);
    s.recording_start_ms = clock_->now_ms();
    // Both tracks delivering and their feeds taking audio, unless a test says otherwise.
    for (auto& slot : s.slots) {
      slot.stats->first_system_ms = s.recording_start_ms;
      slot.stats->system_heard_ms = s.recording_start_ms;
      slot.stats->last_feed_ms = s.recording_start_ms;
    }
  }
  // Sends the commands, then a stop, and runs the loop until it ends.
  void turn(std::vector<SessionControl> before = {}) {
    // The loop returns at once while an outcome is set, so the last turn's must be cleared.
    s.end_preset.reset();
    for (auto c : before) commands.send(c);
    // If the loop ends by itself first, this Stop stays queued and a later turn reads it.
    commands.send(SessionControl::Stop);
    run_supervision_loop(s);
  }
  // Counts from the start of the recording, with paused time included.
  void at(std::uint64_t active_ms) { clock_->set(s.recording_start_ms + active_ms); }
  // Moves time on in turns a loop would take (never a 30 s stall), the feeds keeping up;
  // stops early when the loop ends the meeting by itself.
  void walk(std::uint64_t by_ms) {
    while (by_ms > 0) {
      // One large jump would be booked as sleep, and the active time would not grow.
      const auto step = std::min<std::uint64_t>(by_ms, 20'000);
      clock_->advance(step);
      by_ms -= step;
      keep_fed();
      turn();
      // An outcome other than Stopped means the loop ended the meeting itself, for example at the
      // cap.
      if (s.end_preset != O{O::Completed{CompletionReason::Stopped}}) return;
    }
  }
  void keep_fed() {
    for (auto& slot : s.slots) {
      slot.stats->last_feed_ms = clock_->now_ms();
      slot.stats->system_heard_ms = clock_->now_ms();
    }
  }
  std::vector<MeetingEvent> drained() {
    std::vector<MeetingEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  std::size_t countdowns() {
    auto all = drained();
    return static_cast<std::size_t>(std::ranges::count_if(all, [](const MeetingEvent& e) { return std::holds_alternative<CapCountdown>(e.value); }));
  }
  MeetingSession s;
  EventReceiver events;
  vthread::Sender<SessionControl> commands;
};

TEST_F(LoopTest, AnHourOfPauseDoesNotBringTheCapForward) {
  walk(60 * kMin);
  turn({SessionControl::Pause});
  clock_->advance(60 * kMin);
  turn({SessionControl::Resume});
  EXPECT_EQ(s.flags->paused_total_ms.load(), 60 * kMin);
  turn();  // right after the resume no watchdog fires
  EXPECT_TRUE(s.report.outcomes.empty());
  // 60 minutes before the pause and 179 after it make 239 active, one short of the cap, though 299
  // have passed on the clock.
  walk(179 * kMin);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::Stopped}}));
  walk(kMin);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::DurationCap}}));
  EXPECT_EQ(session_active_ms(s, clock_->now_ms()), 240 * kMin);
}

TEST_F(LoopTest, TheCountdownTicksOncePerSecondAndNeverWhilePaused) {
  // One millisecond before the last five minutes of a 240 minute cap: 300,001 ms remain, just
  // outside the warning window.
  walk(235 * kMin - 1);
  EXPECT_EQ(countdowns(), 0u);
  walk(1);
  EXPECT_EQ(countdowns(), 1u);
  clock_->advance(500);
  turn();
  EXPECT_EQ(countdowns(), 0u);
  clock_->advance(500);
  // A full second has passed since the last countdown. The turn publishes before it reads the
  // Pause, so one more is still due.
  turn({SessionControl::Pause});
  EXPECT_EQ(countdowns(), 1u);
  clock_->advance(5'000);
  turn();
  EXPECT_EQ(countdowns(), 0u);
}

TEST_F(LoopTest, ACapBelowTheWarningWindowCountsDownFromTheStart) {
  s.config.supervision.duration_cap = std::chrono::milliseconds(100'000);
  // At 10 ms active 99,990 ms remain, already inside a window cut down to the 100,000 ms cap.
  at(10);
  turn();
  EXPECT_EQ(countdowns(), 1u);
}

TEST_F(LoopTest, AStalledFeedStopsOnlyThatFeedOnce) {
  velto_base::logging::CaptureSink logs;
  // Feeds that run until they are told to stop.
  for (auto& slot : s.slots) {
    slot.feed = *FeedWorker::spawn("velto-test-feed", [](vthread::WorkerControl& control) {
      while (!control.wait_for(std::chrono::hours(1))) {
      }
      return AsrFeedReport{};
    });
  }
  at(2 * kMin);
  s.slots[0].stats->last_feed_ms = clock_->now_ms();
  // Zero means never fed, so the idle time is the active time: 120,000 ms, exactly the budget,
  // which is enough to fire.
  s.slots[1].stats->last_feed_ms = 0;
  turn();
  // The second turn finds the same stall and must neither log nor report it again.
  turn();
  EXPECT_TRUE(s.slots[1].recognition_stopped);
  EXPECT_TRUE(s.slots[1].feed->join());  // it was told to stop, and it did
  EXPECT_FALSE(s.slots[0].recognition_stopped);
  EXPECT_FALSE(s.slots[0].feed->finished());
  // Capture and spool go on: the session is not stopping.
  EXPECT_FALSE(s.stop.stop_requested());
  const auto stalled = O{O::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}};
  EXPECT_EQ(std::ranges::count(s.report.outcomes, stalled), 1);
  auto lines = logs.find("a meeting ASR feed did not consume audio within its watchdog budget");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "velto_core::watchdog");
  EXPECT_EQ(lines[0].field("budget_ms"), "120000");
  EXPECT_EQ(lines[0].field("track"), "system");
}

// Times are offsets from the start of the recording, with 0 for never; since is the expected start
// of the silence, or none when nothing may be reported.
TEST_F(LoopTest, SystemAudioSilence) {
  struct Case {
    const char* name;
    std::uint64_t first, heard, loud, active;
    std::optional<std::uint64_t> since;
  };
  // In the first case 40,000 ms active less the 30,000 ms limit gives 10,000. The last two sit on
  // either side of the 60,000 ms limit for a track that never delivered.
  const std::vector<Case> cases{
      {"quiet for 30 s after its first block", 1, 0, 1, 40'000, 10'000},
      {"quiet but the microphone never loud", 1, 0, 0, 40'000, std::nullopt},
      {"never a block, 59 s", 0, 0, 0, 59'999, std::nullopt},
      {"never a block, 60 s", 0, 0, 0, 60'000, 0},
  };
  for (const auto& c : cases) {
    s.report.outcomes.clear();
    // Cleared so that the jump to the next case's time is not taken for a sleep.
    s.last_turn_ms = 0;
    const auto base = s.recording_start_ms;
    s.slots[1].stats->first_system_ms = c.first ? base + c.first : 0;
    s.slots[1].stats->system_heard_ms = c.heard ? base + c.heard : 0;
    s.slots[0].stats->mic_loud_ms = c.loud ? base + c.loud : 0;
    at(c.active);
    keep_fed();
    // keep_fed has just marked the system track as heard, so the case's own value is put back.
    s.slots[1].stats->system_heard_ms = c.heard ? base + c.heard : 0;
    turn();
    // A second turn shows that the silence is reported only once.
    turn();
    std::vector<O> silent;
    for (const auto& o : s.report.outcomes) {
      if (std::holds_alternative<O::SystemAudioSilent>(o.value)) silent.push_back(o);
    }
    if (c.since) {
      EXPECT_EQ(silent, (std::vector<O>{O{O::SystemAudioSilent{*c.since}}})) << c.name;
    } else {
      EXPECT_TRUE(silent.empty()) << c.name;
    }
  }
}

TEST_F(LoopTest, EveryTrackLostEndsTheMeeting) {
  s.slots[0].lost = true;
  s.slots[1].lost = true;
  // No Stop is queued here, so the loop has to end by itself.
  run_supervision_loop(s);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::Stopped}}));
}

// The first turn only stamps its time. The second comes 45,000 ms later and is booked as paused;
// the third follows after 29,000 ms and is not.
TEST_F(LoopTest, AStallOfThirtySecondsOrMoreCountsAsPausedTime) {
  at(1'000);
  turn();
  at(46'000);
  turn();
  EXPECT_EQ(s.flags->paused_total_ms.load(), 45'000u);
  at(75'000);
  turn();
  EXPECT_EQ(s.flags->paused_total_ms.load(), 45'000u);  // 29 s is ordinary time
  EXPECT_TRUE(s.report.outcomes.empty());                // no watchdog fired over the stall
}

TEST_F(LoopTest, Commands) {
  s.stop.request_stop();
  turn({SessionControl::Pause});
  EXPECT_FALSE(s.pause_start.has_value());
  // A stop request cannot be taken back, so a fresh source is needed before a pause can open.
  s.stop = std::stop_source();
  drained();
  turn({SessionControl::Resume});
  EXPECT_TRUE(drained().empty());
  // The second Pause publishes nothing, which leaves one event.
  turn({SessionControl::Pause, SessionControl::Pause});
  EXPECT_EQ(drained().size(), 1u);
  turn({SessionControl::Resume});

  s.end_preset.reset();
  commands.send(SessionControl::SystemSleep);
  run_supervision_loop(s);
  EXPECT_TRUE(s.sleep_stop);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::SystemSleep}}));

  // Cleared by hand because PowerNotice does not touch the flag.
  s.sleep_stop = false;
  s.end_preset.reset();
  commands.send(SessionControl::PowerNotice);
  run_supervision_loop(s);
  EXPECT_FALSE(s.sleep_stop);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::SystemSleep}}));

  s.end_preset.reset();
  // Dropping the sender closes the channel, which ends the loop without a command.
  commands.release();
  run_supervision_loop(s);
  EXPECT_EQ(s.end_preset, (O{O::Completed{CompletionReason::Stopped}}));
}

}  // namespace
}  // namespace velto_core::meeting::session
