/*
 * Runs the application on fakes and drives dictations through it by tapping shortcuts. Rig builds
 * the fake application, fixes the settings and swaps in the fakes; start() then brings up services
 * and keys, and dictate() taps, waits for audio and taps again. ManualDelays keeps delayed calls
 * by due time and makes them on its own thread once the manual clock reaches them, with mu_
 * guarding the queue and the counters.
 */
#include "velto_app_lib/dictation/dictation_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_app_lib::dictation::testing {

// The thread starts in the initialiser list; thread_ is declared last, so everything run() uses
// exists by then.
ManualDelays::ManualDelays(std::shared_ptr<velto_base::clock::ManualClock> c)
    : clock_(std::move(c)), thread_([this] { run(); }) {}

ManualDelays::~ManualDelays() { stop(); }

void ManualDelays::after(std::string, std::chrono::milliseconds delay, std::function<void()> fn) {
  velto_base::sync::LockGuard lock(mu_);
  // Calls due at the same moment keep the order they were posted in.
  due_.emplace(clock_->monotonic() + delay, std::move(fn));
}

std::size_t ManualDelays::pending() const {
  velto_base::sync::LockGuard lock(mu_);
  return due_.size() + running_;
}

bool ManualDelays::settled() {
  // One thread both looks and calls, so an idle look also means no call is under way. With 7 idle
  // looks so far this waits for the 8th, and gives false after 30 seconds.
  velto_base::sync::UniqueLock lock(mu_);
  // Looks read the clock under the lock: the next one that finds nothing due came after this call.
  const auto after = idle_looks_ + 1;
  return looked_.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(mu_) { return idle_looks_ >= after; });
}

void ManualDelays::stop() {
  stop_ = true;
  // Joins before clearing, so a call being made finishes and the rest are dropped; a second stop()
  // finds nothing to join.
  if (thread_.joinable()) thread_.join();
  velto_base::sync::LockGuard lock(mu_);
  due_.clear();
}

void ManualDelays::run() {
  while (!stop_) {
    std::function<void()> fn;
    {
      velto_base::sync::LockGuard lock(mu_);
      if (!due_.empty() && due_.begin()->first <= clock_->monotonic()) {
        fn = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        // Counted while it runs, so pending() does not reach 0 before the call has returned.
        ++running_;
      } else {
        ++idle_looks_;
        looked_.notify_all();
      }
    }
    if (!fn) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Called without mu_, so the call may itself post another with after().
    fn();
    velto_base::sync::LockGuard lock(mu_);
    --running_;
  }
}

bool tap(velto_platform::hotkeys::FakeGlobalShortcuts& keys, const KeyChord& chord) {
  return keys.press(platform_chord(chord)) && keys.release(platform_chord(chord));
}

std::vector<std::pair<std::string, std::string>> emitted(const velto_platform::desktop::FakeWindowShell& shell_in) {
  auto& shell = const_cast<velto_platform::desktop::FakeWindowShell&>(shell_in);
  velto_base::sync::LockGuard lock(shell.mutex);
  return shell.emitted;
}

std::vector<std::string> stages(const velto_platform::desktop::FakeWindowShell& shell) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : emitted(shell)) {
    if (event != "dictation-state") continue;
    // The searched text is 9 characters long: in {"stage":"failed"} it is found at 1, so the value
    // runs from 10 up to the quote at 16.
    const auto start = payload.find(R"("stage":")") + 9;
    out.push_back(payload.substr(start, payload.find('"', start) - start));
  }
  return out;
}

std::vector<std::string> notice_titles(velto_platform::desktop::FakeNotifier& n) {
  velto_base::sync::LockGuard lock(n.mutex);
  std::vector<std::string> out;
  for (const auto& s : n.shown) out.push_back(s.notice.title);
  return out;
}

std::vector<std::string> titles_once_a_later_notice_shows(const FakeAppView& fx) {
  auto& n = *fx.desk.notifier;
  const std::size_t before = notice_titles(n).size();
  notice::post_notice(*fx.app, "", "later", "", std::nullopt, "later");
  // A notice posted just before may show after it: then wait for one more.
  for (std::size_t want = before + 1;; ++want) {
    // With 2 shown before, this waits for 3 and, if "later" is not among them, for 4. Fewer titles
    // than asked for means the wait gave up, which ends the loop.
    std::vector<std::string> titles;
    for (const auto& s : n.wait_shown(want)) titles.push_back(s.title);
    if (titles.size() < want || std::ranges::find(titles, "later") != titles.end()) return titles;
  }
}

Rig::Rig(bool manual_delays, bool speaking)
    : host(fake_microphone(speaking)), fake(std::make_unique<::velto_app_lib::testing::FakeApp>()) {
  fx.app = fake->app.get();
  fx.desk.shell = fake->desk.shell;
  fx.desk.notifier = fake->desk.notifier;
  fx.shortcuts = fake->shortcuts;
  fake->create_windows();
  fx.app->states().settings = settings::app_state_init(fake->dir.path() / "data");
  {
    auto st = fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    // Cleanup, the hold key, telemetry and auto-stop stay off unless a test sets them again before
    // start().
    st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
    st->config.hold_to_talk_key.reset();
    st->config.telemetry_enabled = false;
    st->config.vad_auto_stop_enabled = false;
    // The fake recogniser is a batch engine.
    st->config.asr_model = std::string(velto_asr::models::kTdtModelId);
  }
  auto p = fx.app->states().machine.get();
  use_fake_recognition(*p, host);
  p->injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
  if (manual_delays) p->delays = delays;
  platform = p;
}

// The delays stop first: a call they would make reaches the application.
Rig::~Rig() { delays->stop(); }

std::shared_ptr<DictationKeys> Rig::start() {
  // As start-up does: the program's services, then the keys over them.
  if (!fx.app->states().services) fake->start_services();
  auto h = DictationKeys::init(*fx.app);
  EXPECT_TRUE(h) << (h ? "" : h.error());
  if (!h) return nullptr;
  fx.app->states().dictation_keys.set(*h);
  return *h;
}

bool spoken(Rig& rig, std::chrono::milliseconds speak) {
  return wait_for([&] {
    // Compared without dividing: at 16000 samples a second, 400 ms is reached at 6400 samples, as
    // 6400 * 1000 equals 400 * 16000.
    const auto stream = rig.host->last_stream();
    return stream && stream->captured_samples() * 1000 >= static_cast<std::uint64_t>(speak.count()) * stream->config().sample_rate;
  });
}

bool dictate(Rig& rig, const KeyChord& chord, std::chrono::milliseconds speak) {
  if (!tap(*rig.fx.shortcuts, chord)) return false;
  // The second tap is meant to stop the capture, so it waits until one is in flight.
  if (!wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; })) return false;
  if (!spoken(rig, speak)) return false;
  return tap(*rig.fx.shortcuts, chord);
}

}  // namespace velto_app_lib::dictation::testing
