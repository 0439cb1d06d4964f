#pragma once
// For the driver's and the dictation flow's tests: the application with fakes for every
// machine service dictation uses, and delays on a manual clock. The bodies compile once, in
// dictation_test_support.cpp; the fake application itself is only declared here.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/fake_notifier.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_platform::audio {
class FakeHost;
}
namespace velto_app_lib::testing {
struct FakeApp;
}

namespace velto_app_lib::dictation::testing {

using namespace std::chrono_literals;

template <class F>
bool wait_for(F&& f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

// Delayed calls that fall due when the test moves the manual clock past them; its own thread
// watches the clock and makes them, one at a time. stop() drops the calls not yet made.
class ManualDelays final : public machine::Delays {
 public:
  explicit ManualDelays(std::shared_ptr<velto_base::clock::ManualClock> c);
  ~ManualDelays() override;
  void after(std::string what, std::chrono::milliseconds delay, std::function<void()> fn) override;
  // The calls posted and not yet made, one being made included.
  std::size_t pending() const;
  // Waits until the thread has looked at the clock afresh since this call and made every call
  // then due (bounded only so that a broken build ends): what the clock's moves so far make due
  // has been made.
  bool settled();
  void stop();

 private:
  void run();

  std::shared_ptr<velto_base::clock::ManualClock> clock_;
  mutable velto_base::sync::Mutex mu_;
  std::multimap<velto_base::clock::MonoTime, std::function<void()>> due_ VELTO_GUARDED_BY(mu_);
  std::size_t running_ VELTO_GUARDED_BY(mu_) = 0;
  std::uint64_t idle_looks_ VELTO_GUARDED_BY(mu_) = 0;  // looks that found nothing due
  std::condition_variable looked_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool tap(velto_platform::hotkeys::FakeGlobalShortcuts& keys, const KeyChord& chord);
// The stages of the "dictation-state" events the shell was sent, in order.
std::vector<std::string> stages(const velto_platform::desktop::FakeWindowShell& shell);
// Every event the shell was handed so far, with its payload, in order.
std::vector<std::pair<std::string, std::string>> emitted(const velto_platform::desktop::FakeWindowShell& shell);
std::vector<std::string> notice_titles(velto_platform::desktop::FakeNotifier& n);

// The scripted microphone "mic-1", playing a tone (or silence) over and over.
std::shared_ptr<velto_platform::audio::FakeHost> fake_microphone(bool speaking);
// Puts the microphone in place, an engine whose every transcript is one fixed text and a voice
// detector that hears loudness.
void use_fake_recognition(machine::Machine& p, std::shared_ptr<velto_platform::audio::FakeHost> host);

// What the tests reach of the fake application.
struct FakeAppView {
  shell::App* app = nullptr;
  struct Desk {
    std::shared_ptr<velto_platform::desktop::FakeWindowShell> shell;
    std::shared_ptr<velto_platform::desktop::FakeNotifier> notifier;
  } desk;
  std::shared_ptr<velto_platform::hotkeys::FakeGlobalShortcuts> shortcuts;
};

// Posts a notice titled "later" through the one notice path and waits until it shows: every
// notice posted before it has had its turn on the blocking pool by then. The titles shown.
std::vector<std::string> titles_once_a_later_notice_shows(const FakeAppView& fx);

// The application with fakes for every machine service dictation uses: a microphone that plays
// a tone (or silence), an engine whose every transcript is one fixed text, a voice detector
// that hears loudness.
struct Rig {
  explicit Rig(bool manual_delays = false, bool speaking = true);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::shared_ptr<DictationKeys> start();
  // The program's services the keys run over, once started.
  services::AppServices& services() const { return *fx.app->states().services; }

  // The clock and what sleeps on it outlive the application, whose threads read them.
  std::shared_ptr<velto_base::clock::ManualClock> shared_clock = std::make_shared<velto_base::clock::ManualClock>();
  velto_base::clock::ManualClock& clock = *shared_clock;
  std::shared_ptr<ManualDelays> delays = std::make_shared<ManualDelays>(shared_clock);
  std::shared_ptr<velto_platform::audio::FakeHost> host;
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  std::unique_ptr<::velto_app_lib::testing::FakeApp> fake;
  FakeAppView fx;
  std::shared_ptr<machine::Machine> platform;
};

// Waits until the microphone has handed the capture `speak` of audio (its host thread gets there
// at its own pace on a busy machine); false when it never does.
bool spoken(Rig& rig, std::chrono::milliseconds speak);

// Taps `chord` to start a dictation, lets it record for `speak` and taps it again to stop;
// false when the capture never started.
bool dictate(Rig& rig, const KeyChord& chord, std::chrono::milliseconds speak = 400ms);

}  // namespace velto_app_lib::dictation::testing
