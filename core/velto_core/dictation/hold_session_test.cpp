/*
 * These tests play the hook thread and the driver around one HoldSession, using a hand-moved clock
 * and a timer that never fires by itself. Each test presses and releases, then compares the edges
 * on the channel with the marks left in the shared record. No driver consumes the edges, so the
 * tracker's phase changes only where a test sets it.
 */
#include "velto_core/dictation/hold_session.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::dictation {
namespace {

using namespace std::chrono_literals;
using K = HotkeyEdgeKind;

// Remembers the started window instead of waiting for it, so a test can read its length and decide
// when it elapses.
class FakeTimer final : public HoldTimer {
 public:
  bool refuse = false;
  std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> running;
  bool start(std::uint64_t epoch, std::chrono::milliseconds d) override {
    // A refused start leaves `running` as it was and sends the session down its commit-at-once
    // path.
    if (refuse) return false;
    running = {epoch, d};
    return true;
  }
  void cancel() override { running.reset(); }
};

// The session is declared last and so destroyed first, before the clock it points to.
struct Hold : ::testing::Test {
  velto_base::clock::ManualClock clock;
  std::shared_ptr<HoldShared> shared = std::make_shared<HoldShared>();
  std::shared_ptr<TrackerRecord> tracker = std::make_shared<TrackerRecord>();
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  velto_base::thread::Receiver<HotkeyEdge> rx;
  std::unique_ptr<HoldSession> session;

  void make(HoldToTalkKey key) {
    auto [tx, r] = velto_base::thread::make_channel<HotkeyEdge>();
    rx = std::move(r);
    session = std::make_unique<HoldSession>(std::move(tx), key, shared, tracker, timer, clock);
  }
  // Drains the channel, so each call shows only the edges sent since the previous one.
  std::vector<K> edges() {
    std::vector<K> out;
    while (auto e = rx.try_recv()) out.push_back(e->kind);
    return out;
  }
  // Elapses the running window as the hook thread would.
  void elapse() {
    // Stops the helper when no window is running, before the epoch is read from an empty optional.
    ASSERT_TRUE(timer->running);
    auto epoch = timer->running->first;
    // Emptied first, as a timer that has fired is no longer running.
    timer->running.reset();
    session->hold_session_on_window_elapsed(epoch);
  }
  template <class F>
  void with_tracker(F change) {
    // The lock is held while `change` runs, so the callback must not call into the session, which
    // takes the same lock.
    velto_base::sync::LockGuard lock(tracker->mu);
    change(tracker->tracker);
  }
  Verdict verdict() {
    velto_base::sync::LockGuard lock(shared->mu);
    return shared->verdict;
  }
  std::optional<FinishedHold> finished() {
    velto_base::sync::LockGuard lock(shared->mu);
    return shared->last_finished_hold;
  }
};

TEST_F(Hold, QuickTapAndInterferingKeyDiscardSilently) {
  make(HoldToTalkKey::RightCtrl);
  EXPECT_EQ(session->hold_session_on_press(), HoldDisposition::Armed);
  EXPECT_EQ(timer->running->second, 1000ms);
  EXPECT_TRUE(hold_session_armed_epoch(*shared));
  // 150 ms is below the 200 ms tap threshold, so the release discards the press.
  clock.advance(150ms);
  EXPECT_TRUE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_EQ(session->last_disposition(), HoldDisposition::Discarded);
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Cancelled}));
  EXPECT_EQ(verdict(), Verdict::Discard);
  EXPECT_EQ(finished(), (FinishedHold{session->epoch(), true}));
  EXPECT_FALSE(hold_session_has_owned_session(*shared));

  session->hold_session_on_press();
  // 300 ms is past the tap threshold but inside the 1000 ms window. The threshold counts only at
  // the release, so another key still discards the press.
  clock.advance(300ms);
  session->hold_session_on_interfering_key();
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Cancelled}));
  EXPECT_TRUE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_EQ(session->last_disposition(), HoldDisposition::Discarded);
  // Cancelled was already sent for the interfering key; the release adds no second one.
  EXPECT_TRUE(edges().empty());
}

TEST_F(Hold, HeldKeyCommitsAtTheThresholdOrTheWindow) {
  make(HoldToTalkKey::RightAlt);
  session->hold_session_on_press();
  // The window has not elapsed here; the release itself commits, because 600 ms is past the
  // threshold.
  clock.advance(600ms);
  EXPECT_TRUE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_EQ(session->last_disposition(), HoldDisposition::Committed);
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Released}));
  EXPECT_EQ(verdict(), Verdict::Keep);

  session->hold_session_on_press();
  const auto first = session->epoch();
  elapse();
  // Committed, but the key is still down: the press has not ended.
  EXPECT_NE(finished()->epoch, first);
  EXPECT_TRUE(hold_session_has_owned_session(*shared));
  // Owned but no longer armed: the commit ends the undecided stage, not the press.
  EXPECT_FALSE(hold_session_armed_epoch(*shared));
  EXPECT_EQ(session->hold_session_on_press(), HoldDisposition::AutorepeatDown);
  session->hold_session_on_interfering_key();  // committed: other keys change nothing
  clock.advance(3s);
  session->hold_session_on_release(clock.monotonic());
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Released}));
  EXPECT_EQ(finished(), (FinishedHold{first, false}));

  velto_base::logging::CaptureSink logs;
  // The number before `first` belongs to the earlier press of this test. The session's epoch is
  // still `first` after the release, so the signal counts as stale.
  session->hold_session_on_window_elapsed(first - 1);
  EXPECT_TRUE(logs.contains("stale hold-to-talk window-elapsed signal ignored"));
  // No key is down any more, so the key-up is untracked.
  EXPECT_FALSE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_EQ(session->last_disposition(), HoldDisposition::UntrackedUp);
}

TEST_F(Hold, NumpadEnterTapIsReplayedAndItsHoldDictates) {
  make(HoldToTalkKey::NumpadEnter);
  session->hold_session_on_press();
  EXPECT_EQ(timer->running->second, 200ms);
  // The press is tracked by the tap-hold state, not the arm state, so this call returns without
  // sending anything.
  session->hold_session_on_interfering_key();  // never interferes with numpad Enter
  clock.advance(80ms);
  EXPECT_TRUE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_EQ(session->last_disposition(), HoldDisposition::Tap);
  EXPECT_TRUE(session->take_replay());
  // The first read cleared the request, so one tap yields a single Enter.
  EXPECT_FALSE(session->take_replay());
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Cancelled}));

  session->hold_session_on_press();
  // Once the window has elapsed the same key is a hold: the release sends Released and asks for no
  // replay.
  elapse();
  clock.advance(1s);
  session->hold_session_on_release(clock.monotonic());
  EXPECT_EQ(session->last_disposition(), HoldDisposition::Committed);
  EXPECT_FALSE(session->take_replay());
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Released}));
}

TEST_F(Hold, PressesDuringADictationAndToggleMode) {
  make(HoldToTalkKey::RightCtrl);
  with_tracker([](ChordTracker& t) { t.phase = ChordPhase::Capturing; });
  // The release below still returns true, since the declined press was tracked, yet neither event
  // puts an edge on the channel.
  EXPECT_EQ(session->hold_session_on_press(), HoldDisposition::DeclinedInFlight);
  EXPECT_TRUE(session->hold_session_on_release(clock.monotonic()));
  EXPECT_TRUE(edges().empty());

  with_tracker([](ChordTracker& t) { t.phase = ChordPhase::Idle; });
  with_tracker([](ChordTracker& t) { t.toggle = true; });
  session->hold_session_on_press();
  clock.advance(500ms);
  session->hold_session_on_release(clock.monotonic());
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed}));  // nothing capturing: the toggle-off is suppressed

  with_tracker([](ChordTracker& t) { t.phase = ChordPhase::Capturing; });
  with_tracker([](ChordTracker& t) { t.phase = ChordPhase::Idle; });
  session->hold_session_on_press();
  // Stands in for the driver acting on Pressed. It has to come after the press, which would be
  // declined in any phase but Idle.
  with_tracker([](ChordTracker& t) { t.phase = ChordPhase::Capturing; });
  clock.advance(500ms);
  session->hold_session_on_release(clock.monotonic());
  // With toggle on and a capture running, the release becomes a second Pressed, which is what
  // stops a toggled dictation.
  EXPECT_EQ(edges(), (std::vector<K>{K::Pressed, K::Pressed}));

  // A timer that cannot start commits at once.
  with_tracker([](ChordTracker& t) { t = ChordTracker{}; });
  timer->refuse = true;
  EXPECT_EQ(session->hold_session_on_press(), HoldDisposition::Committed);
  // The driver reports the session ended: the next event resyncs first.
  {
    velto_base::sync::LockGuard lock(shared->mu);
    shared->session_ended = true;
  }
  // The press above was tracked, but resync forgets it before the release is looked at, hence
  // false.
  EXPECT_FALSE(session->hold_session_on_release(clock.monotonic()));
}

}  // namespace
}  // namespace velto_core::dictation
