#pragma once
// For the driver's and the dictation flow's tests: the application with fakes for every
// machine service dictation uses, and a sleeper on a manual clock. The bodies compile once, in
// dictation_test_support.cpp; the fake application itself is only declared here.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_platform::audio {
class FakeHost;
}
namespace velto_app_lib::testing {
struct FakeApp;
}

namespace velto_app_lib::hotkey::testing {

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

// Sleeps until the manual clock has moved past the sleep's end. It shares the clock: a
// detached thread that starts a sleep after the test ended must not read a clock that is gone.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(std::shared_ptr<velto_base::clock::ManualClock> c);
  void sleep_for(std::chrono::nanoseconds d) override;
  int sleeping() const { return sleeping_.load(); }

 private:
  std::shared_ptr<velto_base::clock::ManualClock> clock_;
  std::atomic<int> sleeping_{0};
};

bool tap(velto_platform::hotkeys::FakeGlobalShortcuts& keys, const KeyChord& chord);
// The stages of the "dictation-state" events the shell was sent, in order.
std::vector<std::string> stages(const velto_platform::desktop::FakeWindowShell& shell);
std::vector<std::string> notice_titles(velto_platform::desktop::FakeNotifier& n);

// The scripted microphone "mic-1", playing a tone (or silence) over and over.
std::shared_ptr<velto_platform::audio::FakeHost> fake_microphone(bool speaking);
// Puts the microphone in place, an engine whose every transcript is one fixed text and a voice
// detector that hears loudness.
void use_fake_recognition(DictationPlatform& p, std::shared_ptr<velto_platform::audio::FakeHost> host);

// What the tests reach of the fake application.
struct FakeAppView {
  shell::App* app = nullptr;
  struct Desk {
    std::shared_ptr<velto_platform::desktop::FakeWindowShell> shell;
    std::shared_ptr<velto_platform::desktop::FakeNotifier> notifier;
  } desk;
  std::shared_ptr<velto_platform::hotkeys::FakeGlobalShortcuts> shortcuts;
};

// The application with fakes for every machine service dictation uses: a microphone that plays
// a tone (or silence), an engine whose every transcript is one fixed text, a voice detector
// that hears loudness.
struct Rig {
  explicit Rig(bool manual_sleeps = false, bool speaking = true);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::shared_ptr<HotkeyState> start();

  // The clock and what sleeps on it outlive the application, whose threads read them.
  std::shared_ptr<velto_base::clock::ManualClock> shared_clock = std::make_shared<velto_base::clock::ManualClock>();
  velto_base::clock::ManualClock& clock = *shared_clock;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(shared_clock);
  std::shared_ptr<velto_platform::audio::FakeHost> host;
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  std::unique_ptr<::velto_app_lib::testing::FakeApp> fake;
  FakeAppView fx;
  std::shared_ptr<DictationPlatform> platform;
};

// Taps `chord` to start a dictation, lets it record for `speak` and taps it again to stop;
// false when the capture never started.
bool dictate(Rig& rig, const KeyChord& chord, std::chrono::milliseconds speak = 400ms);

}  // namespace velto_app_lib::hotkey::testing
