#include "velto_app_lib/hotkey/dictation_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_core/segmentation/test_support.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_app_lib::hotkey::testing {
namespace {

namespace audio = velto_platform::audio;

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
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    t.text = peak < 0.01f ? "" : "hello from the driver";
    return t;
  }

 private:
  std::string model_;
};

std::vector<float> sine(std::size_t n, float amp) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2.0 * 3.14159265 * 440.0 * static_cast<double>(i) / 48000.0));
  return v;
}

}  // namespace

ManualSleeper::ManualSleeper(std::shared_ptr<velto_base::clock::ManualClock> c) : clock_(std::move(c)) {}

void ManualSleeper::sleep_for(std::chrono::nanoseconds d) {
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
    : host(std::make_shared<audio::FakeHost>()), fake(std::make_unique<::velto_app_lib::testing::FakeApp>()) {
  fx.app = fake->app.get();
  fx.desk.shell = fake->desk.shell;
  fx.desk.notifier = fake->desk.notifier;
  fx.shortcuts = fake->shortcuts;
  fake->create_windows();
  fx.app->manage(settings::app_state_init(fake->dir.path() / "data"));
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

Rig::~Rig() = default;

std::shared_ptr<HotkeyState> Rig::start() {
  auto h = HotkeyState::init(*fx.app);
  EXPECT_TRUE(h) << (h ? "" : h.error());
  if (!h) return nullptr;
  fx.app->manage(*h);
  return *h;
}

}  // namespace velto_app_lib::hotkey::testing
