/*
 * Drives a hold-to-talk binding with a fake key hook, a clock moved by hand and a window timer the
 * test elapses, then checks verdicts, edges, replays, counters and log lines. HookRig wires these
 * together: pushed events pass through the fake hook into the session, and the resulting edges are
 * drained from a channel. The session's work happens on the hook thread, so tests settle the hook
 * before they read results. Failing installs, a late install and the real watchdog timer are
 * tested on bindings or hooks built by hand.
 */
#include "velto_app_lib/dictation/hold_hook.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace hk = velto_platform::hotkeys;
namespace core = velto_core::dictation;
using namespace std::chrono_literals;

// The session's window timer in tests: armed windows elapse when the test says so, and the
// hook thread hears of it as it would from a watchdog.
class FakeWindowTimer final : public core::HoldTimer {
 public:
  explicit FakeWindowTimer(std::weak_ptr<hk::KeyHook> hook) : hook_(std::move(hook)) {}
  // Arming again overwrites the earlier epoch, so just the latest window can elapse. The duration
  // is ignored because the test decides when the window is over.
  bool start(std::uint64_t epoch, std::chrono::milliseconds) override {
    velto_base::sync::LockGuard lock(mu_);
    armed_ = epoch;
    return true;
  }
  void cancel() override {
    velto_base::sync::LockGuard lock(mu_);
    armed_.reset();
  }
  // Ends the armed window, if there is one. With epoch 3 armed, the first call posts 3 and returns
  // true; a second call finds nothing and returns false, as it does after cancel.
  bool elapse() {
    std::optional<std::uint64_t> epoch;
    {
      velto_base::sync::LockGuard lock(mu_);
      // Takes the epoch out under the lock but posts it after the lock is released, so a hook
      // thread that arms or cancels in response does not have to wait for this call.
      epoch = std::exchange(armed_, std::nullopt);
    }
    if (!epoch) return false;
    if (auto h = hook_.lock()) h->post_timer(*epoch);
    return true;
  }

 private:
  std::weak_ptr<hk::KeyHook> hook_;
  velto_base::sync::Mutex mu_;
  // Empty while no window is armed. The session sets it from the hook thread and the test thread
  // takes it, hence the lock.
  std::optional<std::uint64_t> armed_ VELTO_GUARDED_BY(mu_);
};

// A started binding with everything it needs. The binding keeps pointers to the clock and
// counters, and the timer factory captures this, so the rig has to stay in place while the binding
// lives. After a failed start hook stays null, which is why tests assert started first.
struct HookRig {
  explicit HookRig(core::HoldToTalkKey key, core::ChordPhase phase = core::ChordPhase::Idle) {
    // Set before the binding starts, while there is no hook thread to read it. Capturing stands
    // for a dictation in flight, in which a new press is declined.
    tracker->tracker.phase = phase;
    auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
    edges_rx = std::move(rx);
    HoldToTalkBinding::Options options;
    options.clock = &clock;
    options.counters = &counters;
    options.timer = [this](std::weak_ptr<hk::KeyHook> weak) {
      auto t = std::make_shared<FakeWindowTimer>(std::move(weak));
      // Keeps a second owner of the timer the session uses, so the test can elapse its windows.
      timer = t;
      return t;
    };
    binding = std::make_unique<HoldToTalkBinding>(hooks, key, tracker, session, options);
    started = binding->start(std::move(tx));
    if (started) hook = hooks->last_hook();
  }

  std::vector<core::HotkeyEdgeKind> edges() {
    // Takes what has arrived so far without waiting, so settle the hook first. Edges are removed
    // as they are read; a second call returns just newer ones.
    std::vector<core::HotkeyEdgeKind> out;
    while (auto e = edges_rx.try_recv()) out.push_back(e->kind);
    return out;
  }

  velto_base::clock::ManualClock clock;
  // Reads the clock while being built, so the clock has to be declared above it.
  HookHealthCounters counters{clock.monotonic()};
  std::shared_ptr<hk::FakeKeyHooks> hooks = std::make_shared<hk::FakeKeyHooks>();
  std::shared_ptr<core::TrackerRecord> tracker = std::make_shared<core::TrackerRecord>();
  std::shared_ptr<core::HoldShared> session = std::make_shared<core::HoldShared>();
  velto_base::thread::Receiver<core::HotkeyEdge> edges_rx;
  std::shared_ptr<FakeWindowTimer> timer;
  // Declared after the clock, counters and timer, so it is destroyed before them and its hook
  // thread has stopped by the time they go.
  std::unique_ptr<HoldToTalkBinding> binding;
  std::expected<void, std::string> started;
  std::shared_ptr<hk::FakeKeyHook> hook;
};

// One step of a case. Key steps add one letter to the verdicts; Elapse and the waits add none. The
// waits move the clock alone and do not end the arm window, so a case that holds past it needs
// Elapse.
enum class Op { HoldDown, HoldUp, EnterDown, OtherDown, OtherUp, InjectedDown, Elapse, Wait50, Wait3s };

TEST(HoldHook, KeyEventsOfEachHoldKeyAsTheHookHandlesThem) {
  using K = core::HoldToTalkKey;
  using E = core::HotkeyEdgeKind;
  struct Case {
    const char* name;
    K key;
    core::ChordPhase phase;
    std::vector<Op> ops;
    std::string verdicts;  // S swallowed, P passed on, one per key event
    std::vector<E> edges;
    std::size_t replays;
  };
  const auto idle = core::ChordPhase::Idle;
  const auto busy = core::ChordPhase::Capturing;
  // In the first case the release comes with no Elapse before it, so it falls inside the window:
  // both events are swallowed (SS), the edges are Pressed and Cancelled, and Enter is replayed
  // once. In the second, Elapse turns the press into a hold that ends in Released with no replay.
  // Ctrl and Alt events are passed on in every case, so they need no replay.
  const Case cases[] = {
      {"numpad tap is held back and replayed", K::NumpadEnter, idle, {Op::HoldDown, Op::Wait50, Op::HoldUp}, "SS",
       {E::Pressed, E::Cancelled}, 1},
      {"numpad hold swallows its repeats", K::NumpadEnter, idle,
       {Op::HoldDown, Op::Elapse, Op::HoldDown, Op::HoldDown, Op::Wait3s, Op::HoldUp}, "SSSS",
       {E::Pressed, E::Released}, 0},
      {"numpad press declined in flight still types Enter", K::NumpadEnter, busy, {Op::HoldDown, Op::HoldUp}, "SS",
       {}, 1},
      {"right ctrl press declined in flight", K::RightCtrl, busy, {Op::HoldDown, Op::HoldUp}, "PP", {}, 0},
      {"main Enter is not the numpad hold key", K::NumpadEnter, idle, {Op::EnterDown}, "P", {}, 0},
      {"right ctrl then C inside the arm window", K::RightCtrl, idle,
       {Op::HoldDown, Op::OtherDown, Op::OtherUp, Op::HoldUp}, "PPPP", {E::Pressed, E::Cancelled}, 0},
      {"right ctrl held past the arm window", K::RightCtrl, idle, {Op::HoldDown, Op::Elapse, Op::HoldUp}, "PP",
       {E::Pressed, E::Released}, 0},
      {"right alt quick tap", K::RightAlt, idle, {Op::HoldDown, Op::Wait50, Op::HoldUp}, "PP",
       {E::Pressed, E::Cancelled}, 0},
      {"injected keys never reach the session", K::RightAlt, idle, {Op::InjectedDown}, "P", {}, 0},
      {"untracked numpad key-up passes", K::NumpadEnter, idle, {Op::HoldUp}, "P", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so edges, replays and counters start from zero.
    HookRig rig(c.key, c.phase);
    ASSERT_TRUE(rig.started) << rig.started.error();
    ASSERT_TRUE(rig.hook);
    const hk::KeyCode hold = hold_key_code(c.key);
    std::string verdicts;
    // A failed assertion in here leaves the lambda, not the test, so the case would carry on with
    // a letter missing from its verdicts.
    auto key = [&](std::optional<hk::KeyCode> k, hk::KeyEdgeKind kind, hk::KeyOrigin origin) {
      auto v = rig.hook->push(hk::RawKeyEvent{k, kind, origin, false, rig.clock.monotonic()});
      ASSERT_TRUE(v);
      verdicts += *v == hk::KeyVerdict::Swallow ? 'S' : 'P';
    };
    for (Op op : c.ops) {
      switch (op) {
        case Op::HoldDown: key(hold, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Device); break;
        case Op::HoldUp: key(hold, hk::KeyEdgeKind::Released, hk::KeyOrigin::Device); break;
        case Op::EnterDown: key(hk::KeyCode::Enter, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Device); break;
        case Op::OtherDown: key(std::nullopt, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Device); break;
        case Op::OtherUp: key(std::nullopt, hk::KeyEdgeKind::Released, hk::KeyOrigin::Device); break;
        case Op::InjectedDown: key(hold, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Injected); break;
        case Op::Elapse:
          ASSERT_TRUE(rig.timer->elapse());
          // Lets the hook thread handle the posted epoch first, so the next key step meets a
          // session whose window is over.
          ASSERT_TRUE(rig.hook->settle());
          break;
        case Op::Wait50: rig.clock.advance(50ms); break;
        case Op::Wait3s: rig.clock.advance(3s); break;
      }
    }
    ASSERT_TRUE(rig.hook->settle());
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(rig.edges(), c.edges);
    EXPECT_EQ(rig.hook->replays(), c.replays);
    // The replay comes back as two events of our own, passed on and counted apart.
    EXPECT_EQ(rig.counters.own_replay.load(), 2 * c.replays);
  }
}

TEST(HoldHook, CountersFollowWhatTheHookSaw) {
  HookRig rig(core::HoldToTalkKey::NumpadEnter);
  ASSERT_TRUE(rig.started);
  // All events share one timestamp, so the end of the arm window comes from elapse and not from
  // time passing.
  const auto now = rig.clock.monotonic();
  auto ev = [&](std::optional<hk::KeyCode> k, hk::KeyEdgeKind kind, hk::KeyOrigin o = hk::KeyOrigin::Device) {
    ASSERT_TRUE(rig.hook->push(hk::RawKeyEvent{k, kind, o, false, now}));
  };
  ev(hk::KeyCode::NumpadEnter, hk::KeyEdgeKind::Pressed);
  // Turns the press into a hold. Without it the final release would be a tap, and its replay would
  // add own events to the counts.
  ASSERT_TRUE(rig.timer->elapse());
  for (int i = 0; i < 10; ++i) ev(hk::KeyCode::NumpadEnter, hk::KeyEdgeKind::Pressed);  // auto-repeat
  ev(std::nullopt, hk::KeyEdgeKind::Pressed);
  ev(std::nullopt, hk::KeyEdgeKind::Released);
  ev(hk::KeyCode::Enter, hk::KeyEdgeKind::Pressed);
  ev(std::nullopt, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Injected);
  ev(hk::KeyCode::NumpadEnter, hk::KeyEdgeKind::Released);
  ASSERT_TRUE(rig.hook->settle());
  // One down, ten repeats, two events without a key code, one main Enter, one injected and one up
  // make 16.
  EXPECT_EQ(rig.counters.key_events.load(), 16u);
  EXPECT_EQ(rig.counters.trigger_edges.load(), 2u);  // the first down and the up
  // The injected event has no key code either, but it is counted under injected alone, so this
  // stays at 2.
  EXPECT_EQ(rig.counters.foreign_key.load(), 2u);
  EXPECT_EQ(rig.counters.numpad_no_extended.load(), 1u);
  EXPECT_EQ(rig.counters.injected.load(), 1u);
  EXPECT_EQ(rig.counters.own_replay.load(), 0u);
  // The hook asked for the keys it owns only, and for numpad Enter to be held back.
  EXPECT_EQ(rig.hook->options().watched, (std::vector{hk::KeyCode::NumpadEnter, hk::KeyCode::Enter}));
  EXPECT_TRUE(rig.hook->options().withhold_numpad_enter);
}

TEST(HoldHook, TriggerEdgeLinesNameOnlyTheHoldKey) {
  velto_base::logging::CaptureSink logs;
  HookRig rig(core::HoldToTalkKey::RightCtrl);
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.hook->down(hk::KeyCode::ControlRight, rig.clock.monotonic()));
  ASSERT_TRUE(rig.hook->down(std::nullopt, rig.clock.monotonic()));
  ASSERT_TRUE(rig.hook->push(
      hk::RawKeyEvent{std::nullopt, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Injected, false, rig.clock.monotonic()}));
  ASSERT_TRUE(rig.hook->settle());
  const auto edges = logs.find("hold-to-talk trigger edge");
  // The press without a key code writes no edge line, so the hold key's down is the only one.
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].field("hold_to_talk_key"), "RightCtrl");
  EXPECT_EQ(edges[0].field("direction"), "down");
  EXPECT_EQ(edges[0].field("consumed"), "false");
  EXPECT_EQ(edges[0].field("resolution"), "armed");
  const auto filtered = logs.find("hold-to-talk hook filtered a raw event");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].field("filter"), "injected");
  for (const auto& e : filtered) {
    // Fails as soon as a field beyond these two is added, which guards against a line that tells
    // which key was pressed.
    for (const auto& f : e.fields) EXPECT_TRUE(f.key == "filter" || f.key == "direction") << f.key;
  }
}

TEST(HoldHook, FailedStartsGiveTheirTextAndLeaveNoHook) {
  {
    HookRig rig(core::HoldToTalkKey::NumpadEnter);
    ASSERT_TRUE(rig.started);
    // Drops the rig's own reference so that it cannot keep the hook alive after stop.
    rig.hook.reset();
    EXPECT_EQ(rig.hooks->live_hooks(), 1);
    rig.binding->stop();
    EXPECT_EQ(rig.hooks->live_hooks(), 0);
    rig.binding->stop();  // a second stop does nothing
  }
  auto hooks = std::make_shared<hk::FakeKeyHooks>();
  hooks->fail_installs("the X server refused the grab");
  auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
  HoldToTalkBinding failing(hooks, core::HoldToTalkKey::RightAlt, std::make_shared<core::TrackerRecord>(),
                            std::make_shared<core::HoldShared>());
  auto started = failing.start(tx);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "the key hook could not be installed for the hold-to-talk key: the X server refused the grab");
  EXPECT_EQ(hooks->live_hooks(), 0);
  failing.stop();
}

// A hook that comes up only after start gave up removes itself instead of sending edges
// that nobody could ever stop.
TEST(HoldHook, HookInstalledAfterStartGaveUpRemovesItself) {
  velto_base::logging::CaptureSink logs;
  auto hooks = std::make_shared<hk::FakeKeyHooks>();
  // Keeps the install from finishing, so the 20 ms wait runs out first.
  hooks->hold_installs();
  auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
  HoldToTalkBinding::Options options;
  options.start_wait = 20ms;
  HoldToTalkBinding binding(hooks, core::HoldToTalkKey::RightCtrl, std::make_shared<core::TrackerRecord>(),
                            std::make_shared<core::HoldShared>(), options);
  // The sender is moved in, so the test keeps none. A copy left here would hold the channel open
  // and the wait for Closed below would fail.
  auto started = binding.start(std::move(tx));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "hold-to-talk hook install timed out");
  hooks->release_installs();
  ASSERT_TRUE(hooks->wait_installs(1));
  // The late thread removes its hook and ends, and with it every sender of the edge channel.
  core::HotkeyEdge edge;
  // Closed also shows that no edge was queued, since an edge would have been received first. The
  // 10 s is a limit for failure, not an expected delay.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10s, edge), velto_base::thread::RecvStatus::Closed);
  EXPECT_TRUE(hooks->wait_all_removed());
  EXPECT_TRUE(logs.contains("hold-to-talk hook removed: its start had already given up"));
}

TEST(HoldHook, WindowTimerPostsItsEpochToTheHookThread) {
  struct Sink final : hk::KeyHookSink {
    hk::KeyVerdict on_key(const hk::RawKeyEvent&) override { return hk::KeyVerdict::PassOn; }
    void on_timer(std::uint64_t epoch) override {
      velto_base::sync::LockGuard lock(mu);
      epochs.push_back(epoch);
      cv.notify_all();
    }
    velto_base::sync::Mutex mu;
    std::condition_variable cv;
    std::vector<std::uint64_t> epochs VELTO_GUARDED_BY(mu);
  };
  auto hooks = std::make_shared<hk::FakeKeyHooks>();
  auto installed = hooks->install({});
  ASSERT_TRUE(installed);
  std::shared_ptr<hk::KeyHook> hook = *installed;
  Sink sink;
  // run blocks until quit, so it needs a thread of its own, which then calls the sink.
  std::thread runner([&] { (void)hook->run(sink); });
  {
    HookWindowTimer timer(hook);
    ASSERT_TRUE(timer.start(7, 60s));
    // The first window lasts 60 s, far beyond the 10 s wait below, so the one epoch expected is 8.
    ASSERT_TRUE(timer.start(8, 1ms));  // re-arming cancels the first watchdog
    velto_base::sync::UniqueLock lock(sink.mu);
    // The predicate covers an epoch that arrived before the wait began as well as spurious
    // wakeups.
    ASSERT_TRUE(sink.cv.wait_for(lock.native(), 10s, [&]() VELTO_REQUIRES(sink.mu) { return !sink.epochs.empty(); }));
    EXPECT_EQ(sink.epochs, std::vector<std::uint64_t>{8});
  }
  hook->quit();
  // The runner refers to sink and hook, so it has to end before they leave scope.
  runner.join();
}

}  // namespace
}  // namespace velto_app_lib::dictation
