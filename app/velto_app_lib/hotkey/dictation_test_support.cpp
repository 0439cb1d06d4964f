/*
 * Builds the fakes that driver and dictation tests run on, and reads back what the application
 * showed. Rig first wires the fake windows, shortcuts and settings into one application, then
 * swaps recognition and text injection in its dictation platform. start() must follow, because it
 * creates the hotkey state from that application. Tests then drive dictation through chord taps
 * and check the emitted stages and notice titles.
 */
#include "velto_app_lib/hotkey/dictation_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::hotkey::testing {

ManualSleeper::ManualSleeper(std::shared_ptr<velto_base::clock::ManualClock> c) : clock_(std::move(c)) {}

void ManualSleeper::sleep_for(std::chrono::nanoseconds d) {
  // The end is fixed before the counter rises, so a test that sees sleeping() go up can advance
  // the manual clock and be sure the sleep is measured from the earlier time.
  const auto until = clock_->monotonic() + d;
  sleeping_.fetch_add(1);
  while (clock_->monotonic() < until) std::this_thread::sleep_for(1ms);
  sleeping_.fetch_sub(1);
}

bool tap(velto_platform::hotkeys::FakeGlobalShortcuts& keys, const KeyChord& chord) {
  return keys.press(platform_chord(chord)) && keys.release(platform_chord(chord));
}

std::vector<std::string> stages(const velto_platform::desktop::FakeWindowShell& shell_in) {
  auto& shell = const_cast<velto_platform::desktop::FakeWindowShell&>(shell_in);
  std::lock_guard lock(shell.mutex);
  std::vector<std::string> out;
  for (const auto& [event, payload] : shell.emitted) {
    if (event != "dictation-state") continue;
    // The added 9 is the length of the searched text, which puts start on the first character of
    // the stage name.
    const auto start = payload.find(R"("stage":")") + 9;
    out.push_back(payload.substr(start, payload.find('"', start) - start));
  }
  return out;
}

std::vector<std::string> notice_titles(velto_platform::desktop::FakeNotifier& n) {
  std::lock_guard lock(n.mutex);
  std::vector<std::string> out;
  for (const auto& s : n.shown) out.push_back(s.notice.title);
  return out;
}

Rig::Rig(bool manual_sleeps, bool speaking)
    : host(fake_microphone(speaking)), fake(std::make_unique<::velto_app_lib::testing::FakeApp>()) {
  fx.app = fake->app.get();
  fx.desk.shell = fake->desk.shell;
  fx.desk.notifier = fake->desk.notifier;
  fx.shortcuts = fake->shortcuts;
  fake->create_windows();
  fx.app->states().settings = settings::app_state_init(fake->dir.path() / "data");
  {
    auto st = fx.app->states().settings;
    std::lock_guard lock(st->settings_lock);
    st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
    st->config.hold_to_talk_key.reset();
    st->config.telemetry_enabled = false;
    st->config.vad_auto_stop_enabled = false;
  }
  // The platform is changed in place, so the application's own services see the fakes.
  auto p = fx.app->states().dictation_platform.get();
  use_fake_recognition(*p, host);
  p->injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
  if (manual_sleeps) p->sleeper = sleeper;
  platform = p;
}

Rig::~Rig() = default;

std::shared_ptr<HotkeyState> Rig::start() {
  auto h = HotkeyState::init(*fx.app);
  EXPECT_TRUE(h) << (h ? "" : h.error());
  if (!h) return nullptr;
  fx.app->states().hotkeys.set(*h);
  return *h;
}

bool dictate(Rig& rig, const KeyChord& chord, std::chrono::milliseconds speak) {
  if (!tap(*rig.fx.shortcuts, chord)) return false;
  // Without this wait the second tap could arrive before the capture is counted. The pause for
  // speaking after it is real time, even in a rig with manual sleeps.
  if (!wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; })) return false;
  std::this_thread::sleep_for(speak);
  return tap(*rig.fx.shortcuts, chord);
}

}  // namespace velto_app_lib::hotkey::testing
