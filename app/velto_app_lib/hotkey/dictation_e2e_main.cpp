// Dictation end to end on a private X server and a private PulseAudio daemon, with the tiny
// speech models: a real key press (XTest) on the dictate shortcut starts a dictation, espeak-ng
// speech is played into the virtual microphone, a second press ends it, and the text arrives in
// a small window of ours that pastes from the clipboard like any text field; the history holds
// the entry. A second case holds Right Ctrl; a third keeps the microphone silent.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "velto_app_lib/hotkey/desktop_keys.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/input/x11_input.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/hotkey/dictation_e2e_support.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using e2e::PrivatePulse;
using e2e::PrivateX;
using e2e::TextWindow;
using e2e::wait_for;

struct DictationEndToEnd : velto_asr::testing::ModelHubFixture {
  static void SetUpTestSuite() {
    x_ = new PrivateX();
    pulse_ = new PrivatePulse();
  }
  static void TearDownTestSuite() {
    delete pulse_;
    delete x_;
  }

  void SetUp() override {
    ASSERT_TRUE(x_->started()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_->started()) << "pulseaudio did not start";
    serve_shipped();
    fx.create_windows();
    fx.app->manage(settings::app_state_init(fx.dir.path() / "data"));
    {
      auto st = fx.app->state<settings::AppState>();
      std::lock_guard lock(st->settings_lock);
      st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
      st->config.telemetry_enabled = false;
      st->config.vad_auto_stop_enabled = false;
      st->config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightCtrl;
    }
    auto p = std::make_shared<DictationPlatform>(*linux_dictation_platform(
        velto_platform::audio::make_pulse_host(pulse_->server()), nullptr, nullptr));
    install_desktop_keys(*p, DesktopKeyOptions{std::string(), /*xtest_is_keyboard=*/true, /*ignore_wayland=*/true});
    auto clipboard = velto_platform::input::open_x11_clipboard();
    auto keyboard = velto_platform::input::open_x11_keyboard();
    ASSERT_TRUE(clipboard && keyboard);
    p->injector = std::make_shared<velto_core::inject::TextInjector>(*clipboard, *keyboard);
    // The fake application registered a platform with fake keys; the real one takes its place.
    ASSERT_TRUE(fx.app->state<DictationPlatform>());
    *fx.app->state<DictationPlatform>() = *p;
    platform = fx.app->state<DictationPlatform>();
    auto h = HotkeyState::init(*fx.app);
    ASSERT_TRUE(h) << h.error();
    state = *h;
    fx.app->manage(state);
    window = std::make_unique<TextWindow>();
    ASSERT_TRUE(window->ready());
  }

  void TearDown() override {
    window.reset();
    state.reset();
    wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; }, 30s);
  }

  std::optional<velto_core::history::HistoryEntry> newest(std::size_t count) {
    auto recent = state->trace_store->recent(10);
    if (!recent || recent->size() < count) return std::nullopt;
    return recent->front();
  }

  static PrivateX* x_;
  static PrivatePulse* pulse_;
  ::velto_app_lib::testing::FakeApp fx;
  std::shared_ptr<DictationPlatform> platform;
  std::shared_ptr<HotkeyState> state;
  std::unique_ptr<TextWindow> window;
};
PrivateX* DictationEndToEnd::x_ = nullptr;
PrivatePulse* DictationEndToEnd::pulse_ = nullptr;

TEST_F(DictationEndToEnd, TheShortcutDictatesIntoTheFocusedWindow) {
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 1; }, 20s));
  ASSERT_TRUE(wait_for([&] { return state->dictation_active(); }, 5s));
  ASSERT_TRUE(pulse_->play(speech));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s)) << "no history entry";
  const auto entry = *newest(1);
  ASSERT_TRUE(entry.cleaned_text) << (entry.trace.failure ? entry.trace.failure->error : "no text");
  EXPECT_NE(entry.cleaned_text->find("hello"), std::string::npos) << *entry.cleaned_text;
  EXPECT_EQ(entry.trace.outcome, velto_core::trace::DictationOutcome::Pasted);
  EXPECT_TRUE(entry.trace.timings_ms.asr && entry.trace.timings_ms.inject);
  ASSERT_TRUE(wait_for([&] { return !window->received().empty(); }, 20s)) << "the window received nothing";
  EXPECT_EQ(window->received(), *entry.cleaned_text);
  ASSERT_TRUE(wait_for([&] { return !state->dictation_active(); }, 20s));
}

TEST_F(DictationEndToEnd, HoldingRightCtrlDictates) {
  if (!platform->key_hooks) GTEST_SKIP() << "this build has no hold-key observer";
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");
  ASSERT_TRUE(e2e::key(XK_Control_R, true));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 1; }, 20s));
  ASSERT_TRUE(pulse_->play(speech));
  // Past the hold key's arm window, so the press counts as a hold.
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(e2e::key(XK_Control_R, false));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s)) << "no history entry";
  const auto entry = *newest(1);
  ASSERT_TRUE(entry.cleaned_text);
  EXPECT_NE(entry.cleaned_text->find("hello"), std::string::npos) << *entry.cleaned_text;
  EXPECT_EQ(entry.trace.trigger, velto_core::trace::DictationTrigger::Hold);
  ASSERT_TRUE(wait_for([&] { return window->received() == *entry.cleaned_text; }, 20s)) << window->received();
}

TEST_F(DictationEndToEnd, ASilentMicrophoneDeliversNothing) {
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 1; }, 20s));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s));
  const auto entry = *newest(1);
  EXPECT_EQ(entry.trace.outcome, velto_core::trace::DictationOutcome::NoSpeech);
  EXPECT_FALSE(entry.cleaned_text && !entry.cleaned_text->empty());
  ASSERT_TRUE(wait_for([&] { return !state->dictation_active(); }, 20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(window->received().empty());
  // The overlay ended on "no_speech".
  std::lock_guard lock(fx.desk.shell->mutex);
  std::string last;
  for (const auto& [event, payload] : fx.desk.shell->emitted) {
    if (event == "dictation-state" && payload.find("\"idle\"") == std::string::npos) last = payload;
  }
  EXPECT_EQ(last, R"({"stage":"no_speech"})");
}

}  // namespace
}  // namespace velto_app_lib::hotkey
