/*
 * Builds a whole application for dictation tests out of fakes, then lets a test drive it and read
 * back what it showed. Rig's constructor fills the settings and the platform services the
 * application holds, and start() runs HotkeyState::init over them, so whatever init reads has to
 * be changed between the two. Two clocks are at work: the manual one moves when a test advances
 * it, which releases the sleeps waiting on it, while wait_for measures real time.
 */
#pragma once
// For the driver's and the dictation flow's tests: the application with fakes for every
// machine service dictation uses, a sleeper on a manual clock, and an engine with a fixed text.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velto_app_lib/hotkey/dictation_run.hpp"
#include "velto_app_lib/hotkey/driver.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_core/segmentation/test_support.hpp"
#include "velto_platform/audio/fake_host.hpp"
#include "velto_platform/input/fake_input.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::hotkey::testing {

using namespace std::chrono_literals;
namespace audio = velto_platform::audio;

// Polls f about every 2 ms of real time until it holds or the limit passes. The predicate may have
// effects and run many times: tests advance the manual clock inside it.
template <class F>
bool wait_for(F&& f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last check after the deadline, so f runs at least once even with a limit of zero, and a
  // condition met during the final sleep still counts.
  return f();
}

// Sleeps until the manual clock has moved past the sleep's end. It shares the clock: a
// detached thread that starts a sleep after the test ended must not read a clock that is gone.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(std::shared_ptr<velto_base::clock::ManualClock> c) : clock_(std::move(c)) {}
  void sleep_for(std::chrono::nanoseconds d) override {
    // The end is fixed before the sleep is counted, so a test that sees sleeping() rise can
    // advance the clock by d and know that it is enough: at 5 s with d of 2 s, until is 7 s and
    // the loop ends once the clock reads 7 s.
    const auto until = clock_->monotonic() + d;
    sleeping_.fetch_add(1);
    while (clock_->monotonic() < until) std::this_thread::sleep_for(1ms);
    sleeping_.fetch_sub(1);
  }
  int sleeping() const { return sleeping_.load(); }

 private:
  std::shared_ptr<velto_base::clock::ManualClock> clock_;
  std::atomic<int> sleeping_{0};
};

// An engine whose every transcript is one fixed text.
class TextEngine final : public velto_asr::AsrEngine {
 public:
  explicit TextEngine(std::string model) : model_(std::move(model)) {}
  std::string_view name() const override { return "text-engine"; }
  std::string_view model_id() const override { return model_; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return true; }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float> samples) override {
    velto_asr::AsrTranscript t;
    t.backend = "text-engine";
    t.model_id = model_;
    // The peak decides the text: Rig's sine of 0.3 gives the fixed sentence, while zeros or an
    // empty span give an empty transcript.
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    t.text = peak < 0.01f ? "" : "hello from the driver";
    return t;
  }

 private:
  std::string model_;
};

inline std::vector<float> sine(std::size_t n, float amp) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2.0 * 3.14159265 * 440.0 * static_cast<double>(i) / 48000.0));
  return v;
}

inline bool tap(velto_platform::hotkeys::FakeGlobalShortcuts& keys, const KeyChord& chord) {
  return keys.press(platform_chord(chord)) && keys.release(platform_chord(chord));
}

inline std::vector<std::string> stages(const velto_platform::desktop::FakeWindowShell& shell_in) {
  auto& shell = const_cast<velto_platform::desktop::FakeWindowShell&>(shell_in);
  std::lock_guard lock(shell.mutex);
  std::vector<std::string> out;
  for (const auto& [event, payload] : shell.emitted) {
    if (event != "dictation-state") continue;
    // The 9 skips the marker itself: in {"stage":"idle"} the marker is found at 1, the value
    // starts at 10 and ends before the next quote, giving idle. The payload must contain the
    // marker.
    const auto start = payload.find(R"("stage":")") + 9;
    out.push_back(payload.substr(start, payload.find('"', start) - start));
  }
  return out;
}

inline std::vector<std::string> notice_titles(velto_platform::desktop::FakeNotifier& n) {
  std::lock_guard lock(n.mutex);
  std::vector<std::string> out;
  for (const auto& s : n.shown) out.push_back(s.notice.title);
  return out;
}

// The application with fakes for every machine service dictation uses.
struct Rig {
  explicit Rig(bool manual_sleeps = false, bool speaking = true) {
    fx.create_windows();
    fx.app->manage(settings::app_state_init(fx.dir.path() / "data"));
    {
      auto st = fx.app->state<settings::AppState>();
      std::lock_guard lock(st->settings_lock);
      st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
      st->config.hold_to_talk_key.reset();
      st->config.telemetry_enabled = false;
      st->config.vad_auto_stop_enabled = false;
    }
    auto p = fx.app->state<DictationPlatform>();
    host->add_device(velto_core::capture::testing::mic("mic-1", "Test Mic"));
    host->set_default(audio::Direction::Input, "mic-1");
    audio::FakeScript script;
    // One block of 480 samples repeats every 10 ms, which makes 48000 samples per second of
    // endless tone, or of zeros when speaking is false.
    script.events.push_back(audio::fake_f32(speaking ? sine(480, 0.3f) : std::vector<float>(480, 0.0f)));
    script.repeat = true;
    script.interval = 10ms;
    host->set_script("mic-1", script);
    p->audio = host;
    p->injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
    p->engine_loader = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
        [](std::string_view id) -> std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError> {
          return std::make_unique<TextEngine>(std::string(id));
        });
    p->vad_factory = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
      return std::make_unique<velto_core::segmentation::testing::LoudnessVad>();
    };
    if (manual_sleeps) p->sleeper = sleeper;
    platform = p;
  }

  // Runs the real init and hands the resulting state to the app. A test that wants the manual
  // clock sets it in platform before this, since init passes the clock on to what it builds. An
  // error is recorded as a test failure and gives null.
  std::shared_ptr<HotkeyState> start() {
    auto h = HotkeyState::init(*fx.app);
    EXPECT_TRUE(h) << (h ? "" : h.error());
    if (!h) return nullptr;
    fx.app->manage(*h);
    return *h;
  }

  // The clock and what sleeps on it outlive the application, whose threads read them.
  std::shared_ptr<velto_base::clock::ManualClock> shared_clock = std::make_shared<velto_base::clock::ManualClock>();
  // Bound to shared_clock, so it has to be declared after it.
  velto_base::clock::ManualClock& clock = *shared_clock;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(shared_clock);
  std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  ::velto_app_lib::testing::FakeApp fx;
  std::shared_ptr<DictationPlatform> platform;
};

}  // namespace velto_app_lib::hotkey::testing
