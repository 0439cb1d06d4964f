/*
 * Plays the desktop's part for shortcuts and key hooks in tests, along two separate paths. A
 * shortcut goes from press or release through fire straight to the stored handler, on the test's
 * own thread. A hook event goes into a queue that run empties on the thread that called it, while
 * push waits for the sink's answer, matched by queue position. FakeKeyHooks hands out the hooks
 * and shares one live counter with them. Handlers, callbacks and sinks are called with the
 * object's mutex released.
 */
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

#include <algorithm>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::hotkeys {

std::expected<void, std::string> FakeGlobalShortcuts::register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                                   ShortcutHandler handler) {
  velto_base::sync::LockGuard lock(mu_);
  // Counted before any check, so refused registrations show up in register_calls() too.
  ++register_calls_;
  if (next_failure_) {
    // A moved-from optional still holds a value, so without the reset the following registration
    // would fail as well. For a taken chord the first try gives this text and the second gives
    // chord_taken_text.
    std::string text = std::move(*next_failure_);
    next_failure_.reset();
    return std::unexpected(std::move(text));
  }
  if (std::ranges::find(taken_, chord) != taken_.end()) return std::unexpected(chord_taken_text(chord));
  // Registering a chord again replaces its purpose and handler in place, so handlers_ holds at
  // most one entry per chord and triggers() keeps its order.
  for (auto& r : handlers_) {
    if (r.chord == chord) {
      r.purpose = purpose;
      r.handler = std::move(handler);
      return {};
    }
  }
  handlers_.push_back(Registered{chord, purpose, std::move(handler)});
  return {};
}

std::expected<void, std::string> FakeGlobalShortcuts::unregister_chord(const Chord& chord) {
  velto_base::sync::LockGuard lock(mu_);
  ++unregister_calls_;
  auto it = std::ranges::find_if(handlers_, [&](const auto& r) { return r.chord == chord; });
  if (it == handlers_.end()) return std::unexpected(chord_text(chord) + " is not registered");
  handlers_.erase(it);
  return {};
}

ShortcutFacts FakeGlobalShortcuts::facts() const {
  velto_base::sync::LockGuard lock(mu_);
  return facts_.value_or(ShortcutFacts{"X11", true, true, false, false, ""});
}

std::vector<ShortcutTrigger> FakeGlobalShortcuts::triggers() const {
  velto_base::sync::LockGuard lock(mu_);
  std::vector<ShortcutTrigger> out;
  for (const auto& r : handlers_) out.push_back(ShortcutTrigger{r.purpose.id, r.purpose.description, chord_display_text(r.chord)});
  return out;
}

void FakeGlobalShortcuts::on_change(std::function<void()> changed) {
  velto_base::sync::LockGuard lock(mu_);
  changed_ = std::move(changed);
}

void FakeGlobalShortcuts::set_facts(ShortcutFacts facts) {
  // Copied under the lock and called after it, so the callback can call facts() or triggers(),
  // which lock mu_ themselves, and already sees the new facts.
  std::function<void()> changed;
  {
    velto_base::sync::LockGuard lock(mu_);
    facts_ = std::move(facts);
    changed = changed_;
  }
  if (changed) changed();
}

std::optional<ShortcutPurpose> FakeGlobalShortcuts::purpose_of(const Chord& chord) {
  velto_base::sync::LockGuard lock(mu_);
  auto it = std::ranges::find_if(handlers_, [&](const auto& r) { return r.chord == chord; });
  if (it == handlers_.end()) return std::nullopt;
  return it->purpose;
}

bool FakeGlobalShortcuts::fire(const Chord& chord, KeyEdgeKind kind, Instant at) {
  // A copy runs outside the lock, so the handler may register or unregister chords, even its own,
  // without locking mu_ twice or destroying the function that is running.
  ShortcutHandler handler;
  {
    velto_base::sync::LockGuard lock(mu_);
    auto it = std::ranges::find_if(handlers_, [&](const auto& r) { return r.chord == chord; });
    if (it == handlers_.end()) return false;
    handler = it->handler;
  }
  handler(kind, at);
  return true;
}

bool FakeGlobalShortcuts::press(const Chord& chord, Instant at) { return fire(chord, KeyEdgeKind::Pressed, at); }
bool FakeGlobalShortcuts::release(const Chord& chord, Instant at) { return fire(chord, KeyEdgeKind::Released, at); }

void FakeGlobalShortcuts::take(const Chord& chord) {
  velto_base::sync::LockGuard lock(mu_);
  // A chord that is already in handlers_ stays there and still fires; it is later registrations
  // that are refused.
  taken_.push_back(chord);
}

void FakeGlobalShortcuts::fail_next_register(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  next_failure_ = std::move(text);
}

bool FakeGlobalShortcuts::registered(const Chord& chord) {
  velto_base::sync::LockGuard lock(mu_);
  return std::ranges::any_of(handlers_, [&](const auto& r) { return r.chord == chord; });
}

std::size_t FakeGlobalShortcuts::register_calls() {
  velto_base::sync::LockGuard lock(mu_);
  return register_calls_;
}

std::size_t FakeGlobalShortcuts::unregister_calls() {
  velto_base::sync::LockGuard lock(mu_);
  return unregister_calls_;
}

FakeKeyHook::FakeKeyHook(HookOptions options, std::shared_ptr<LiveHooks> live)
    : options_(std::move(options)), live_(std::move(live)) {
  velto_base::sync::LockGuard lock(live_->mu);
  ++live_->count;
}

FakeKeyHook::~FakeKeyHook() {
  velto_base::sync::LockGuard lock(live_->mu);
  --live_->count;
  live_->cv.notify_all();
}

// An item's position is the value of queued_ before it is added. run takes items in that order, so
// handled_ is the position of the item at the front.
void FakeKeyHook::enqueue(Item item) {
  velto_base::sync::LockGuard lock(mu_);
  queue_.push_back(std::move(item));
  ++queued_;
  cv_.notify_all();
}

std::string FakeKeyHook::run(KeyHookSink& sink) {
  velto_base::sync::UniqueLock lock(mu_);
  running_ = true;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock.native(), [&]() VELTO_REQUIRES(mu_) { return quit_ || !queue_.empty(); });
    // quit_ comes before the queue, so items still waiting are not handled and a push waiting on
    // one ends at its bound. It stays set, so a later run returns right away.
    if (quit_) break;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t position = handled_;
    // The sink may call post_timer, replay_numpad_enter or quit from inside its callback, and
    // those lock mu_. A push from there would wait out its bound, as this thread is the one that
    // must handle it.
    lock.unlock();
    std::optional<KeyVerdict> verdict;
    if (auto* e = std::get_if<RawKeyEvent>(&item)) {
      verdict = sink.on_key(*e);
    } else if (auto* epoch = std::get_if<std::uint64_t>(&item)) {
      sink.on_timer(*epoch);
    }
    lock.lock();
    // Stored under the same lock as the new handled_, so a push that sees its position handled
    // also finds the verdict. Timers advance handled_ without leaving one.
    if (verdict) verdicts_[position] = *verdict;
    ++handled_;
    cv_.notify_all();
  }
  running_ = false;
  cv_.notify_all();
  return "quit";
}

void FakeKeyHook::quit() {
  velto_base::sync::LockGuard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void FakeKeyHook::post_timer(std::uint64_t epoch) { enqueue(epoch); }

std::expected<void, std::string> FakeKeyHook::replay_numpad_enter() {
  {
    // This lock ends before enqueue, which takes mu_ itself. One replay queues two events but adds
    // one to replays_; a failed one does neither.
    velto_base::sync::LockGuard lock(mu_);
    if (replay_failure_) return std::unexpected(*replay_failure_);
    ++replays_;
  }
  const auto now = Instant::clock::now();
  enqueue(RawKeyEvent{KeyCode::NumpadEnter, KeyEdgeKind::Pressed, KeyOrigin::OwnReplay, false, now});
  enqueue(RawKeyEvent{KeyCode::NumpadEnter, KeyEdgeKind::Released, KeyOrigin::OwnReplay, false, now});
  return {};
}

std::optional<KeyVerdict> FakeKeyHook::push(RawKeyEvent event, std::chrono::milliseconds bound) {
  velto_base::sync::UniqueLock lock(mu_);
  // With two timers queued earlier, position is 2 and the wait ends once handled_ reaches 3. After
  // a timeout the event stays queued, and run may still hand it to the sink.
  const std::uint64_t position = queued_;
  queue_.push_back(event);
  ++queued_;
  cv_.notify_all();
  if (!cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return handled_ > position; })) return std::nullopt;
  auto it = verdicts_.find(position);
  if (it == verdicts_.end()) return std::nullopt;
  return it->second;
}

std::optional<KeyVerdict> FakeKeyHook::down(std::optional<KeyCode> key, Instant at) {
  return push(RawKeyEvent{key, KeyEdgeKind::Pressed, KeyOrigin::Device, false, at});
}

std::optional<KeyVerdict> FakeKeyHook::up(std::optional<KeyCode> key, Instant at) {
  return push(RawKeyEvent{key, KeyEdgeKind::Released, KeyOrigin::Device, false, at});
}

bool FakeKeyHook::settle(std::chrono::milliseconds bound) {
  velto_base::sync::UniqueLock lock(mu_);
  // queued_ is read again at each check, so items added during the wait must be handled as well.
  return cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return handled_ >= queued_; });
}

bool FakeKeyHook::wait_running(std::chrono::milliseconds bound) {
  velto_base::sync::UniqueLock lock(mu_);
  return cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return running_; });
}

bool FakeKeyHook::running() {
  velto_base::sync::LockGuard lock(mu_);
  return running_;
}

std::size_t FakeKeyHook::replays() {
  velto_base::sync::LockGuard lock(mu_);
  return replays_;
}

void FakeKeyHook::fail_replays(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  replay_failure_ = std::move(text);
}

std::expected<std::shared_ptr<KeyHook>, std::string> FakeKeyHooks::install(const HookOptions& options) {
  velto_base::sync::UniqueLock lock(mu_);
  // This wait has no bound. The failure is read after it, so a fail_installs or heal made during
  // the hold decides the outcome.
  cv_.wait(lock.native(), [&]() VELTO_REQUIRES(mu_) { return !holding_; });
  if (failure_) return std::unexpected(*failure_);
  // The constructor locks live_->mu while mu_ is held here, so the two must not be taken in the
  // opposite order elsewhere.
  auto hook = std::make_shared<FakeKeyHook>(options, live_);
  last_ = hook;
  ++installs_;
  cv_.notify_all();
  return hook;
}

void FakeKeyHooks::fail_installs(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  failure_ = std::move(text);
}

void FakeKeyHooks::heal() {
  velto_base::sync::LockGuard lock(mu_);
  failure_.reset();
}

void FakeKeyHooks::hold_installs() {
  velto_base::sync::LockGuard lock(mu_);
  holding_ = true;
}

void FakeKeyHooks::release_installs() {
  velto_base::sync::LockGuard lock(mu_);
  holding_ = false;
  cv_.notify_all();
}

std::shared_ptr<FakeKeyHook> FakeKeyHooks::last_hook() {
  velto_base::sync::LockGuard lock(mu_);
  return last_.lock();
}

bool FakeKeyHooks::wait_installs(std::size_t installs, std::chrono::milliseconds bound) {
  velto_base::sync::UniqueLock lock(mu_);
  return cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return installs_ >= installs; });
}

std::shared_ptr<FakeKeyHook> FakeKeyHooks::wait_for_hook(std::size_t installs, std::chrono::milliseconds bound) {
  if (!wait_installs(installs, bound)) return nullptr;
  return last_hook();
}

int FakeKeyHooks::live_hooks() {
  velto_base::sync::LockGuard lock(live_->mu);
  return live_->count;
}

bool FakeKeyHooks::wait_all_removed(std::chrono::milliseconds bound) {
  velto_base::sync::UniqueLock lock(live_->mu);
  // True at once when no hook was ever installed, so a test about removal has to see the install
  // first.
  return live_->cv.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(live_->mu) { return live_->count == 0; });
}

std::size_t FakeKeyHooks::installs() {
  velto_base::sync::LockGuard lock(mu_);
  return installs_;
}

}  // namespace velto_platform::hotkeys
