#pragma once
// Global shortcuts and key hooks for tests: the test pushes key events through them, on its own
// thread for shortcuts and through the hook's run loop for hooks, the way the real backends
// deliver them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_platform::hotkeys {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  [[nodiscard]] std::expected<void, std::string> register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                                ShortcutHandler handler) override;
  [[nodiscard]] std::expected<void, std::string> unregister_chord(const Chord& chord) override;
  // Those of an X server's shortcuts unless a test set others.
  ShortcutFacts facts() const override;
  // Each registered chord as its own trigger.
  std::vector<ShortcutTrigger> triggers() const override;
  void on_change(std::function<void()> changed) override;
  // As a desktop whose shortcut service works this way; the change callback hears of it.
  void set_facts(ShortcutFacts facts);
  // The purpose a chord was registered for; none when it is not registered.
  std::optional<ShortcutPurpose> purpose_of(const Chord& chord);

  // Calls the chord's handler on the calling thread; false when the chord is not registered.
  bool press(const Chord& chord, Instant at = Instant::clock::now());
  bool release(const Chord& chord, Instant at = Instant::clock::now());
  // Another program holds the chord: registering it fails like the real backend says.
  void take(const Chord& chord);
  // The next registration fails with this text.
  void fail_next_register(std::string text);
  bool registered(const Chord& chord);
  std::size_t register_calls();
  std::size_t unregister_calls();

 private:
  struct Registered {
    Chord chord;
    ShortcutPurpose purpose;
    ShortcutHandler handler;
  };
  bool fire(const Chord& chord, KeyEdgeKind kind, Instant at);
  mutable velto_base::sync::Mutex mu_;
  std::vector<Registered> handlers_ VELTO_GUARDED_BY(mu_);
  std::optional<ShortcutFacts> facts_ VELTO_GUARDED_BY(mu_);
  std::function<void()> changed_ VELTO_GUARDED_BY(mu_);
  std::vector<Chord> taken_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> next_failure_ VELTO_GUARDED_BY(mu_);
  std::size_t register_calls_ VELTO_GUARDED_BY(mu_) = 0;
  std::size_t unregister_calls_ VELTO_GUARDED_BY(mu_) = 0;
};

// How many hooks are installed and not yet removed (dropped by their owner).
struct LiveHooks {
  velto_base::sync::Mutex mu;
  std::condition_variable cv;
  int count VELTO_GUARDED_BY(mu) = 0;
};

class FakeKeyHook final : public KeyHook {
 public:
  FakeKeyHook(HookOptions options, std::shared_ptr<LiveHooks> live);
  ~FakeKeyHook() override;

  std::string run(KeyHookSink& sink) override;
  void quit() override;
  void post_timer(std::uint64_t epoch) override;
  [[nodiscard]] std::expected<void, std::string> replay_numpad_enter() override;

  // Hands the event to the run loop and waits until the sink has answered; the sink's verdict,
  // or nothing when run did not take it within the bound.
  std::optional<KeyVerdict> push(RawKeyEvent event, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Shorthands for a watched key or for another key, pressed or released by a real keyboard.
  std::optional<KeyVerdict> down(std::optional<KeyCode> key, Instant at = Instant::clock::now());
  std::optional<KeyVerdict> up(std::optional<KeyCode> key, Instant at = Instant::clock::now());
  // Waits until the run loop has handled everything queued so far (timers included).
  bool settle(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits until a thread runs the hook.
  bool wait_running(std::chrono::milliseconds bound = std::chrono::seconds(10));
  bool running();
  const HookOptions& options() const { return options_; }
  std::size_t replays();
  // Every replay from now on fails with this text (the two events do not come back).
  void fail_replays(std::string text);

 private:
  struct Quit {};
  using Item = std::variant<RawKeyEvent, std::uint64_t, Quit>;
  void enqueue(Item item);

  HookOptions options_;
  std::shared_ptr<LiveHooks> live_;
  velto_base::sync::Mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_ VELTO_GUARDED_BY(mu_);
  std::uint64_t queued_ VELTO_GUARDED_BY(mu_) = 0;
  std::uint64_t handled_ VELTO_GUARDED_BY(mu_) = 0;
  std::map<std::uint64_t, KeyVerdict> verdicts_;  // guarded by mu_; by queue position
  bool quit_ VELTO_GUARDED_BY(mu_) = false;
  bool running_ VELTO_GUARDED_BY(mu_) = false;
  std::size_t replays_ VELTO_GUARDED_BY(mu_) = 0;
  std::optional<std::string> replay_failure_ VELTO_GUARDED_BY(mu_);
};

class FakeKeyHooks final : public KeyHooks {
 public:
  [[nodiscard]] std::expected<std::shared_ptr<KeyHook>, std::string> install(const HookOptions& options) override;

  // Every install fails with this text until heal().
  void fail_installs(std::string text);
  void heal();
  // Installs wait until release_installs(), as a hook that is slow to come up.
  void hold_installs();
  void release_installs();
  // The most recent hook installed while its owner still has it; the fake keeps no hook alive.
  std::shared_ptr<FakeKeyHook> last_hook();
  // Waits until `installs` hooks were installed in all; false when that did not happen in time.
  bool wait_installs(std::size_t installs, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // wait_installs, then the most recent hook if its owner still has it.
  std::shared_ptr<FakeKeyHook> wait_for_hook(std::size_t installs, std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::size_t installs();
  // Hooks installed and not yet removed.
  int live_hooks();
  // Waits until no hook is installed any more.
  bool wait_all_removed(std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  velto_base::sync::Mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> failure_ VELTO_GUARDED_BY(mu_);
  bool holding_ VELTO_GUARDED_BY(mu_) = false;
  std::size_t installs_ VELTO_GUARDED_BY(mu_) = 0;
  std::weak_ptr<FakeKeyHook> last_ VELTO_GUARDED_BY(mu_);
  std::shared_ptr<LiveHooks> live_ = std::make_shared<LiveHooks>();
};

}  // namespace velto_platform::hotkeys
