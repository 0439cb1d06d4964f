#pragma once
// The hold-to-talk key hook. A thread of its own ("velto-hotkey-hold-to-talk-win") installs a
// key hook, hands every event of the hold key to the hold-to-talk session (which owns the
// timing decisions and sends the driver's edges), keeps the session's window timer, replays a
// numpad Enter tap that the session turned back into an ordinary keystroke, and holds numpad
// Enter back from applications while it serves as the hold key.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/hook_health.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/dictation/hold_session.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_app_lib::dictation {

// A key hook running on a thread of its own. The thread installs the hook, asks for its sink,
// tells the starter the outcome and runs the hook until stop. A thread that only finishes its
// install after the starter gave up removes the hook again and ends without running it.
class HookThread {
 public:
  struct Texts {
    std::string never_started;   // no sign of the thread within the wait
    std::string timed_out;       // no install outcome within the wait
    std::string install_failed;  // prefix of the backend's error
    std::string spawn_failed;    // prefix of the system's error
  };
  using MakeSink = std::function<std::unique_ptr<velto_platform::hotkeys::KeyHookSink>(
      const std::shared_ptr<velto_platform::hotkeys::KeyHook>& hook)>;
  // Told "installed", "loop exited" (with the reason), "uninstalled", "sink dropped" and
  // "abandoned" on the hook thread; may be empty.
  using Note = std::function<void(std::string_view what, std::string_view detail)>;

  HookThread() = default;
  HookThread(HookThread&&) noexcept = default;
  HookThread& operator=(HookThread&&) noexcept = default;
  ~HookThread();

  [[nodiscard]] static std::expected<HookThread, std::string> start(
      std::string thread_name, std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks,
      velto_platform::hotkeys::HookOptions options, MakeSink make_sink, Note note, const Texts& texts,
      std::chrono::milliseconds wait);
  // Quits the hook and waits for its thread; nothing when not running.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::weak_ptr<velto_platform::hotkeys::KeyHook> hook_;
  velto_base::thread::Thread thread_;
};

// The key the hook watches for a hold key (numpad Enter also watches the main Enter, to count it).
velto_platform::hotkeys::KeyCode hold_key_code(velto_core::dictation::HoldToTalkKey key);
velto_platform::hotkeys::HookOptions hold_hook_options(velto_core::dictation::HoldToTalkKey key);

// The session's window timer on the hook: a short-lived watchdog thread
// ("velto-hotkey-hold-arm-watchdog") per armed window posts the epoch back to the hook thread.
class HookWindowTimer final : public velto_core::dictation::HoldTimer {
 public:
  explicit HookWindowTimer(std::weak_ptr<velto_platform::hotkeys::KeyHook> hook);
  ~HookWindowTimer() override;
  bool start(std::uint64_t epoch, std::chrono::milliseconds duration) override;
  void cancel() override;

 private:
  struct Cancel {};
  std::weak_ptr<velto_platform::hotkeys::KeyHook> hook_;
  velto_base::sync::Mutex mu_;
  velto_base::thread::Sender<Cancel> pending_ VELTO_GUARDED_BY(mu_);
};

// The hook's handling of one event, on the hook thread: classification, counting, the
// session's calls and the replay.
class HoldHook final : public velto_platform::hotkeys::KeyHookSink {
 public:
  HoldHook(std::unique_ptr<velto_core::dictation::HoldSession> source, velto_core::dictation::HoldToTalkKey key,
           velto_platform::hotkeys::KeyHook& hook, HookHealthCounters& counters,
           const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

  velto_platform::hotkeys::KeyVerdict on_key(const velto_platform::hotkeys::RawKeyEvent& event) override;
  void on_timer(std::uint64_t epoch) override;

 private:
  velto_platform::hotkeys::KeyVerdict classify(const velto_platform::hotkeys::RawKeyEvent& event, bool& replay);

  std::unique_ptr<velto_core::dictation::HoldSession> source_;
  velto_core::dictation::HoldToTalkKey key_;
  velto_platform::hotkeys::KeyHook* hook_;
  HookHealthCounters* counters_;
  const velto_base::clock::Clock* clock_;
};

// Makes the session's window timer for a hook; tests hand in their own.
using HoldTimerFactory =
    std::function<std::shared_ptr<velto_core::dictation::HoldTimer>(std::weak_ptr<velto_platform::hotkeys::KeyHook>)>;

// The binding of a registered hold key: start once, stop to end it (stop also runs when it is
// dropped). Fn is refused before a binding is made.
class HoldToTalkBinding {
 public:
  struct Options {
    const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
    HoldTimerFactory timer;  // empty: HookWindowTimer
    HookHealthCounters* counters = nullptr;  // null: the process-wide record
    std::chrono::milliseconds start_wait{3000};
    std::chrono::nanoseconds heartbeat_period = std::chrono::seconds(60);
  };

  HoldToTalkBinding(std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, velto_core::dictation::HoldToTalkKey key,
                    std::shared_ptr<velto_core::dictation::TrackerRecord> tracker,
                    std::shared_ptr<velto_core::dictation::HoldShared> session);
  HoldToTalkBinding(std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks, velto_core::dictation::HoldToTalkKey key,
                    std::shared_ptr<velto_core::dictation::TrackerRecord> tracker,
                    std::shared_ptr<velto_core::dictation::HoldShared> session, Options options);
  ~HoldToTalkBinding();
  HoldToTalkBinding(const HoldToTalkBinding&) = delete;
  HoldToTalkBinding& operator=(const HoldToTalkBinding&) = delete;

  // The error is the text of a listener-install failure.
  [[nodiscard]] std::expected<void, std::string> start(velto_base::thread::Sender<velto_core::dictation::HotkeyEdge> edges);
  // Ends the heartbeat and the hook thread and waits for both; nothing when not running.
  void stop();
  velto_core::dictation::HoldToTalkKey key() const { return key_; }

 private:
  std::shared_ptr<velto_platform::hotkeys::KeyHooks> hooks_;
  velto_core::dictation::HoldToTalkKey key_;
  std::shared_ptr<velto_core::dictation::TrackerRecord> tracker_;
  std::shared_ptr<velto_core::dictation::HoldShared> session_;
  Options options_;
  std::optional<velto_base::thread::Sender<HeartbeatStop>> heartbeat_stop_;
  HookThread hook_;
  velto_base::thread::Thread heartbeat_thread_;
};

}  // namespace velto_app_lib::dictation
