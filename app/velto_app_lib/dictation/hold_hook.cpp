/*
 * Runs a key hook on a thread of its own and turns the raw events of one hold-to-talk key into
 * calls on a hold session. The binding passes a sink factory to the hook thread, which installs
 * the hook, builds the sink and then runs the loop, while the starter follows progress through a
 * shared handshake. For a key event the sink answers swallow or pass on, and may ask for a replay.
 * The arm window's timeout is posted through the hook and reaches the session with its epoch.
 * Stopping ends the heartbeat first, then quits the hook and joins its thread.
 */
#include "velto_app_lib/dictation/hold_hook.hpp"

#include <unistd.h>

#include <condition_variable>

#include "velto_base/logging/log.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {

namespace hk = velto_platform::hotkeys;
namespace core = velto_core::dictation;

namespace {

// What the starter and the hook thread agree on; whoever comes second sees the other's word.
struct Handshake {
  // Waiting is the only state that is ever left. The thread writes Installed or Failed, the
  // starter writes GaveUp, and whichever is written first under the lock stands.
  enum class State : std::uint8_t { Waiting, Installed, Failed, GaveUp };
  velto_base::sync::Mutex mu;
  std::condition_variable cv;
  bool thread_started VELTO_GUARDED_BY(mu) = false;
  State state VELTO_GUARDED_BY(mu) = State::Waiting;
  std::string error VELTO_GUARDED_BY(mu);
  // Weak, so the handshake does not keep the hook alive; the thread's own pointer does that.
  std::weak_ptr<hk::KeyHook> hook VELTO_GUARDED_BY(mu);
};
}  // namespace

HookThread::~HookThread() { stop(); }

// Returns once the hook is installed or the attempt has failed. The wait applies twice: with 500
// ms, the thread gets up to 500 ms to begin and the install up to 500 ms more, so about a second
// of waiting at worst.
std::expected<HookThread, std::string> HookThread::start(std::string thread_name, std::shared_ptr<hk::KeyHooks> hooks,
                                                         hk::HookOptions options, MakeSink make_sink, Note note,
                                                         const Texts& texts, std::chrono::milliseconds wait) {
  // Shared ownership, because a detached thread may still use the handshake after this function
  // has returned.
  auto hs = std::make_shared<Handshake>();
  auto body = [hs, hooks = std::move(hooks), options = std::move(options), make_sink = std::move(make_sink),
               note = std::move(note), install_failed = texts.install_failed] {
    auto tell = [&](std::string_view what, std::string_view detail) {
      if (note) note(what, detail);
    };
    {
      velto_base::sync::LockGuard lock(hs->mu);
      hs->thread_started = true;
      hs->cv.notify_all();
    }
    auto installed = hooks->install(options);
    if (!installed) {
      velto_base::sync::LockGuard lock(hs->mu);
      // After GaveUp no one reads the error, so the starter's word is left as it is.
      if (hs->state == Handshake::State::Waiting) {
        hs->state = Handshake::State::Failed;
        hs->error = install_failed + installed.error();
        hs->cv.notify_all();
      }
      return;
    }
    std::shared_ptr<hk::KeyHook> hook = std::move(*installed);
    // Built before Installed is announced, so a successful start means that the session behind the
    // sink exists. It runs outside the lock, and a slow factory therefore counts against the
    // starter's second wait.
    std::unique_ptr<hk::KeyHookSink> sink = make_sink(hook);
    {
      velto_base::sync::LockGuard lock(hs->mu);
      if (hs->state == Handshake::State::GaveUp) {
        // The starter stopped waiting; running now would send edges nobody can stop.
        sink.reset();
        hook.reset();
        tell("abandoned", "");
        return;
      }
      hs->state = Handshake::State::Installed;
      hs->hook = hook;
      hs->cv.notify_all();
    }
    tell("installed", "");
    // Blocks this thread for the life of the hook; the quit in stop() asks it to return.
    const std::string reason = hook->run(*sink);
    tell("loop exited", reason);
    // The hook is let go before the sink it was running with, so the sink is still alive while
    // this reference is dropped.
    hook.reset();
    tell("uninstalled", "");
    sink.reset();
    tell("sink dropped", "");
  };

  auto thread = velto_base::thread::spawn(std::move(thread_name), std::move(body));
  if (!thread) return std::unexpected(texts.spawn_failed + thread.error());

  velto_base::sync::UniqueLock lock(hs->mu);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The predicate is checked before sleeping and after each wake, so a notification sent before
  // this wait began is not lost.
  if (!hs->cv.wait_until(lock.native(), deadline, [&]() VELTO_REQUIRES(hs->mu) { return hs->thread_started; })) {
    hs->state = Handshake::State::GaveUp;
    lock.unlock();
    thread->detach();
    return std::unexpected(texts.never_started);
  }
  const auto second = std::chrono::steady_clock::now() + wait;
  if (!hs->cv.wait_until(lock.native(), second, [&]() VELTO_REQUIRES(hs->mu) { return hs->state != Handshake::State::Waiting; })) {
    // Written under the lock: the thread either finds GaveUp and drops its hook, or has already
    // announced a result, in which case this branch is not taken.
    hs->state = Handshake::State::GaveUp;
    lock.unlock();
    // The thread removes its hook by itself once its install returns; a stuck install must
    // not hold up the caller.
    thread->detach();
    return std::unexpected(texts.timed_out);
  }
  if (hs->state == Handshake::State::Failed) {
    // Copied under the lock. The join is short, since a thread that reported Failed has nothing
    // left to do but return.
    std::string error = hs->error;
    lock.unlock();
    (void)thread->join();
    return std::unexpected(std::move(error));
  }
  HookThread running;
  running.hook_ = hs->hook;
  lock.unlock();
  running.thread_ = std::move(*thread);
  return running;
}

// Quit has to come before the join, which would otherwise wait for a loop that nobody told to end.
// If the loop has already finished, the weak reference is empty and only the join remains.
// Destruction takes this path too, so it can block.
void HookThread::stop() {
  if (auto hook = hook_.lock()) hook->quit();
  hook_.reset();
  if (thread_.joinable()) (void)thread_.join();
}

hk::KeyCode hold_key_code(core::HoldToTalkKey key) {
  switch (key) {
    case core::HoldToTalkKey::RightCtrl: return hk::KeyCode::ControlRight;
    case core::HoldToTalkKey::RightAlt: return hk::KeyCode::AltRight;
    case core::HoldToTalkKey::NumpadEnter: return hk::KeyCode::NumpadEnter;
    case core::HoldToTalkKey::Fn: break;
  }
  // Fn has no key of its own here; it is refused before a hook is made.
  return hk::KeyCode::NumpadEnter;
}

// Fn yields options with an empty watch list. The other keys watch their own code, and numpad
// Enter adds the main Enter, which classify() passes on and counts apart from foreign keys.
hk::HookOptions hold_hook_options(core::HoldToTalkKey key) {
  hk::HookOptions options;
  if (key == core::HoldToTalkKey::Fn) return options;
  options.watched.push_back(hold_key_code(key));
  if (key == core::HoldToTalkKey::NumpadEnter) {
    options.watched.push_back(hk::KeyCode::Enter);
    options.withhold_numpad_enter = true;
  }
  return options;
}

HookWindowTimer::HookWindowTimer(std::weak_ptr<hk::KeyHook> hook) : hook_(std::move(hook)) {}

HookWindowTimer::~HookWindowTimer() { cancel(); }

// Keeps at most one window pending. Calling it with epoch 4 and again with epoch 5 before the
// first runs out cancels the first watchdog, so normally only 5 is posted. On a failed spawn it
// returns false, and the earlier window stays cancelled.
bool HookWindowTimer::start(std::uint64_t epoch, std::chrono::milliseconds duration) {
  velto_base::sync::LockGuard lock(mu_);
  if (pending_) {
    (void)pending_.try_send(Cancel{});
    pending_.release();
  }
  auto [tx, channel_rx] = velto_base::thread::make_channel<Cancel>();
  auto rx = std::make_shared<velto_base::thread::Receiver<Cancel>>(std::move(channel_rx));
  auto watchdog = velto_base::thread::spawn(
      "velto-hotkey-hold-arm-watchdog", [rx, duration, epoch, hook = hook_] {
        Cancel c;
        // Only a full, undisturbed wait goes on to post; a cancel message or a closed channel ends
        // the thread quietly.
        if (velto_base::thread::recv_within(*rx, duration, c) != velto_base::thread::RecvStatus::Timeout) return;
        // An expiry for a hook that is gone is dropped. A cancel that comes after the timeout
        // can't call the post back, which is why the epoch travels with it.
        if (auto h = hook.lock()) h->post_timer(epoch);
      });
  if (!watchdog) return false;
  // Detached so that cancel() need not wait for it. It holds the receiver, a weak hook reference
  // and plain values, but nothing of this object, which may be destroyed first.
  watchdog->detach();
  pending_ = std::move(tx);
  return true;
}

void HookWindowTimer::cancel() {
  velto_base::sync::LockGuard lock(mu_);
  if (!pending_) return;
  (void)pending_.try_send(Cancel{});
  pending_.release();
}

// The hook, counters and clock are borrowed as plain pointers and must stay valid for as long as
// events or timers can arrive.
HoldHook::HoldHook(std::unique_ptr<core::HoldSession> source, core::HoldToTalkKey key, hk::KeyHook& hook,
                   HookHealthCounters& counters, const velto_base::clock::Clock& clock)
    : source_(std::move(source)), key_(key), hook_(&hook), counters_(&counters), clock_(&clock) {}

// Only events from neither a replay nor injection are classified. The verdict starts as PassOn, so
// the filtered ones reach their application unchanged, and the time spent here is recorded for
// them too.
hk::KeyVerdict HoldHook::on_key(const hk::RawKeyEvent& event) {
  const auto entered = std::chrono::steady_clock::now();
  counters_->key_events.fetch_add(1);
  hk::KeyVerdict verdict = hk::KeyVerdict::PassOn;
  // Replayed Enters come back through this hook; classifying them would swallow them again as a
  // new press.
  if (event.origin == hk::KeyOrigin::OwnReplay) {
    counters_->own_replay.fetch_add(1);
    log_filtered_raw_event(*counters_, "own_replay", event);
  } else if (event.origin == hk::KeyOrigin::Injected) {
    // Software-typed keys never reach the session (a password manager types this way).
    counters_->injected.fetch_add(1);
    log_filtered_raw_event(*counters_, "injected", event);
  } else {
    bool replay = false;
    verdict = classify(event, replay);
    // take_replay() stands first so that it is called for every classified event. With the
    // operands swapped, a true local flag would skip it and leave the session's request for a
    // later event. When both ask, one Enter is replayed.
    if (source_->take_replay() || replay) {
      if (auto r = hook_->replay_numpad_enter(); !r) {
        velto_base::logging::warn(kTarget, "the replayed numpad Enter may be missing or partial",
                                  {{"error", r.error()}, {"hold_to_talk_key", hold_key_log_name(key_)}});
      }
    }
  }
  record_callback_time(*counters_, std::chrono::steady_clock::now() - entered);
  return verdict;
}

// Only numpad Enter is ever swallowed. Right Ctrl down and up both pass on while still driving the
// session, whereas numpad Enter is held back on its press and on a release the session tracked.
hk::KeyVerdict HoldHook::classify(const hk::RawKeyEvent& event, bool& replay) {
  if (key_ == core::HoldToTalkKey::Fn) return hk::KeyVerdict::PassOn;
  const bool numpad = key_ == core::HoldToTalkKey::NumpadEnter;
  const bool down = event.kind == hk::KeyEdgeKind::Pressed;
  if (event.key == hold_key_code(key_)) {
    if (down) {
      source_->hold_session_on_press();
      log_trigger_edge(*counters_, key_, "down", numpad, source_->last_disposition());
      return numpad ? hk::KeyVerdict::Swallow : hk::KeyVerdict::PassOn;
    }
    // An untracked release, such as that of a key already down when the hook was installed, passes
    // on so that its application is not left with a key stuck down.
    const bool tracked = source_->hold_session_on_release(clock_->monotonic());
    const auto resolution = source_->last_disposition();
    log_trigger_edge(*counters_, key_, "up", numpad && tracked, resolution);
    // A press declined because another dictation was in flight was held back like any other;
    // it is still the user's Enter, so it goes through as a tap.
    if (numpad && tracked && resolution == core::HoldDisposition::DeclinedInFlight) replay = true;
    return numpad && tracked ? hk::KeyVerdict::Swallow : hk::KeyVerdict::PassOn;
  }
  if (numpad && event.key == hk::KeyCode::Enter) {
    counters_->numpad_no_extended.fetch_add(1);
    log_filtered_raw_event(*counters_, "numpad_no_extended", event);
    return hk::KeyVerdict::PassOn;
  }
  // Only a press interferes with the hold. Letting go of a Shift that was down beforehand is
  // merely counted.
  if (down) source_->hold_session_on_interfering_key();
  counters_->foreign_key.fetch_add(1);
  return hk::KeyVerdict::PassOn;
}

void HoldHook::on_timer(std::uint64_t epoch) { source_->hold_session_on_window_elapsed(epoch); }

HoldToTalkBinding::HoldToTalkBinding(std::shared_ptr<hk::KeyHooks> hooks, core::HoldToTalkKey key,
                                     std::shared_ptr<core::TrackerRecord> tracker,
                                     std::shared_ptr<core::HoldShared> session)
    : HoldToTalkBinding(std::move(hooks), key, std::move(tracker), std::move(session), Options{}) {}

HoldToTalkBinding::HoldToTalkBinding(std::shared_ptr<hk::KeyHooks> hooks, core::HoldToTalkKey key,
                                     std::shared_ptr<core::TrackerRecord> tracker,
                                     std::shared_ptr<core::HoldShared> session, Options options)
    : hooks_(std::move(hooks)),
      key_(key),
      tracker_(std::move(tracker)),
      session_(std::move(session)),
      options_(std::move(options)) {}

HoldToTalkBinding::~HoldToTalkBinding() { stop(); }

// A call while the hook is running succeeds and changes nothing. A failed hook start is returned
// as an error before any heartbeat exists, but a failed heartbeat leaves the binding working.
std::expected<void, std::string> HoldToTalkBinding::start(velto_base::thread::Sender<core::HotkeyEdge> edges) {
  if (hook_.running()) return {};
  // The hook thread and the heartbeat both keep a reference to these counters, so counters given
  // in the options must outlive the two threads.
  HookHealthCounters& counters = options_.counters ? *options_.counters : hook_health_counters();
  const velto_base::clock::Clock* clock = options_.clock;
  const core::HoldToTalkKey key = key_;
  HoldTimerFactory timer = options_.timer;
  // Called on the hook thread. It works on copies of the locals and shared pointers and touches no
  // member of the binding; the clock is dereferenced there, so the options must supply one.
  auto make_sink = [=, &counters, tracker = tracker_, session = session_](const std::shared_ptr<hk::KeyHook>& hook)
      -> std::unique_ptr<hk::KeyHookSink> {
    std::shared_ptr<core::HoldTimer> window =
        timer ? timer(hook) : std::make_shared<HookWindowTimer>(std::weak_ptr<hk::KeyHook>(hook));
    auto source = std::make_unique<core::HoldSession>(edges, key, session, tracker, std::move(window), *clock);
    return std::make_unique<HoldHook>(std::move(source), key, *hook, counters, *clock);
  };
  auto note = [key](std::string_view what, std::string_view detail) {
    namespace log = velto_base::logging;
    const auto name = hold_key_log_name(key);
    if (what == "installed") {
      // The note runs on the hook's own thread, so the logged id is that thread's and not the
      // starter's.
      log::info(kTarget, "hold-to-talk hook installed",
                {{"thread_id", static_cast<long>(::gettid())}, {"hold_to_talk_key", name}});
    } else if (what == "loop exited") {
      log::info(kTarget, "hold-to-talk message loop exited", {{"reason", detail}, {"hold_to_talk_key", name}});
    } else if (what == "uninstalled") {
      log::info(kTarget, "hold-to-talk hook uninstalled", {{"hold_to_talk_key", name}});
    } else if (what == "sink dropped") {
      log::info(kTarget, "hold-to-talk session state cleared", {{"hold_to_talk_key", name}});
    } else if (what == "abandoned") {
      log::info(kTarget, "hold-to-talk hook removed: its start had already given up", {{"hold_to_talk_key", name}});
    }
  };
  const HookThread::Texts texts{
      .never_started = "hold-to-talk hook thread never started",
      .timed_out = "hold-to-talk hook install timed out",
      .install_failed = "the key hook could not be installed for the hold-to-talk key: ",
      .spawn_failed = "failed to spawn hold-to-talk hook thread: ",
  };
  auto running = HookThread::start("velto-hotkey-hold-to-talk-win", hooks_, hold_hook_options(key_),
                                   std::move(make_sink), std::move(note), texts, options_.start_wait);
  if (!running) return std::unexpected(running.error());
  hook_ = std::move(*running);

  auto [stop_tx, stop_rx] = velto_base::thread::make_channel<HeartbeatStop>();
  auto rx = std::make_shared<velto_base::thread::Receiver<HeartbeatStop>>(std::move(stop_rx));
  auto heartbeat = velto_base::thread::spawn(
      "velto-hotkey-hold-to-talk-heartbeat", [rx, &counters, key, period = options_.heartbeat_period] {
        hold_to_talk_heartbeat(std::move(*rx), counters, key, period);
      });
  if (!heartbeat) {
    velto_base::logging::warn(kTarget,
                              "failed to spawn the hold-to-talk heartbeat thread -- the binding itself is unaffected, "
                              "but hook health will not be logged",
                              {{"err", heartbeat.error()}});
  } else {
    // Stored only after a successful spawn, so stop() signals and joins nothing that never ran.
    heartbeat_stop_ = std::move(stop_tx);
    heartbeat_thread_ = std::move(*heartbeat);
  }
  return {};
}

// The stop message goes out before the join, so the heartbeat has been told to end by the time it
// is waited for. Each step checks its own state, which makes a call without a start, or a second
// call, harmless.
void HoldToTalkBinding::stop() {
  if (heartbeat_stop_) {
    (void)heartbeat_stop_->try_send(HeartbeatStop{});
    heartbeat_stop_.reset();
  }
  if (heartbeat_thread_.joinable()) (void)heartbeat_thread_.join();
  hook_.stop();
}

}  // namespace velto_app_lib::dictation
