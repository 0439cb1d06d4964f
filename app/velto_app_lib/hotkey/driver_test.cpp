// The dictation driver as logic: key edges through the chord tracker, the start's refusals,
// the stop and cancel paths, the no-sound countdown on a manual clock, the overlay's timing
// with a sleeper that follows that clock, and a whole dictation over fakes (a scripted
// microphone, a voice detector that hears loudness, an engine with a fixed text, the fake
// clipboard and keyboard) down to the history row.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <condition_variable>
#include <thread>

#include "velto_app_lib/hotkey/dictation_run.hpp"
#include "velto_app_lib/hotkey/driver.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/hotkey/prewarm.hpp"
#include "velto_app_lib/hotkey/run_plan.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/segmentation/test_support.hpp"
#include "velto_core/watchdog/manual_timer.hpp"
#include "velto_platform/audio/fake_host.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
namespace core = velto_core::hotkey;
namespace audio = velto_platform::audio;
using velto_core::hotkey::ChordAction;
using velto_core::hotkey::ChordPhase;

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
  explicit ManualSleeper(std::shared_ptr<velto_base::clock::ManualClock> c) : clock_(std::move(c)) {}
  void sleep_for(std::chrono::nanoseconds d) override {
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

  std::shared_ptr<HotkeyState> start() {
    auto h = HotkeyState::init(*fx.app);
    EXPECT_TRUE(h) << (h ? "" : h.error());
    if (!h) return nullptr;
    fx.app->manage(*h);
    return *h;
  }

  // The clock and what sleeps on it outlive the application, whose threads read them.
  std::shared_ptr<velto_base::clock::ManualClock> shared_clock = std::make_shared<velto_base::clock::ManualClock>();
  velto_base::clock::ManualClock& clock = *shared_clock;
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(shared_clock);
  std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  ::velto_app_lib::testing::FakeApp fx;
  std::shared_ptr<DictationPlatform> platform;
};

TEST(Chords, RebindOutcomeKeepsTheHoldKeyWarning) {
  DictationWarnings w;
  w.set_push_to_talk_warning(WarningKind::HoldToTalkKey, "hold key gone");
  EXPECT_FALSE(note_dictate_rebind_outcome(w, std::unexpected(std::string("a")), std::expected<void, std::string>{}));
  EXPECT_EQ(w.push_to_talk_warning()->kind, WarningKind::HoldToTalkKey);
  EXPECT_TRUE(note_dictate_rebind_outcome(w, std::unexpected(std::string("taken")), std::unexpected(std::string("gone"))));
  EXPECT_EQ(w.push_to_talk_warning()->message,
            "The Dictate key stopped working: a new shortcut could not be registered (taken) and the previous one could "
            "not be restored (gone). Set a different shortcut in Dictation › Settings, or restart Velto.");
  EXPECT_TRUE(note_dictate_rebind_outcome(w, std::expected<void, std::string>{}, std::unexpected(std::string("x"))));
  EXPECT_FALSE(w.push_to_talk_warning());
}

TEST(DictationState, WireForms) {
  const std::pair<DictationStatePayload, std::string_view> cases[] = {
      {DictationStatePayload::idle(), R"({"stage":"idle"})"},
      {DictationStatePayload::recording(42, true), R"({"stage":"recording","startedAtMs":42,"trigger":"hold"})"},
      {DictationStatePayload{DictationStage::Recording, 7, 1, std::nullopt},
       R"({"stage":"recording","startedAtMs":1,"trigger":"chord"})"},
      {DictationStatePayload::recording(5, false, NoSoundNotice{35000, 3, 1, 0}),
       R"({"stage":"recording","startedAtMs":5,"trigger":"chord","noSound":{"reason":"no_signal","deadlineMs":35000,"epoch":3,"canClick":false}})"},
      {DictationStatePayload::at(DictationStage::Transcribing, 9), R"({"stage":"transcribing","startedAtMs":9})"},
      {DictationStatePayload::at(DictationStage::Cleaning, 9), R"({"stage":"cleaning","startedAtMs":9})"},
      {DictationStatePayload::at(DictationStage::Delivered), R"({"stage":"delivered"})"},
      {DictationStatePayload::failed(true), R"({"stage":"failed","rawKept":true})"},
      {DictationStatePayload::at(DictationStage::NoSpeech), R"({"stage":"no_speech"})"},
      {DictationStatePayload::at(DictationStage::Meeting, 3), R"({"stage":"meeting","startedAtMs":3})"},
  };
  for (const auto& [p, json] : cases) EXPECT_EQ(dictation_state_json(p), json);
  EXPECT_EQ(capture_level_json({-3.5, -20.25, false}), R"({"peakDbfs":-3.5,"rmsDbfs":-20.25,"isSilent":false})");
  EXPECT_EQ(capture_level_json({std::numeric_limits<double>::infinity(), -60, true}),
            R"({"peakDbfs":null,"rmsDbfs":-60,"isSilent":true})");
}

TEST(DictationRunBudgets, FollowAudioAndWords) {
  EXPECT_EQ(audio_ms_of(0, 16000), 0u);
  EXPECT_EQ(audio_ms_of(16000, 0), 0u);
  EXPECT_EQ(asr_budget_for(0), 5000ms);
  EXPECT_EQ(asr_budget_for(30000), 120000ms);
  EXPECT_EQ(asr_budget_for(60000), 120000ms);
  const std::tuple<std::uint32_t, std::chrono::milliseconds, std::chrono::milliseconds> words[] = {
      {150, 4000ms, 10000ms}, {151, 4010ms, 10020ms}, {550, 8000ms, 18000ms}, {900, 8000ms, 18000ms}};
  for (const auto& [w, cleanup, finish] : words) {
    EXPECT_EQ(velto_core::cleanup::cleanup_budget_for_words(w), cleanup);
    EXPECT_EQ(finish_budget_for(cleanup), finish);
  }
  using M = velto_core::config::CleanupMode;
  EXPECT_EQ(cleanup_route(true, true, M::Cloud), M::Local);
  EXPECT_EQ(cleanup_route(true, false, M::Cloud), M::Cloud);
  EXPECT_EQ(cleanup_route(false, true, M::Off), M::Off);
}

TEST(CloudCleanupPlan, FallbackOnlyWithARealModel) {
  CleanupSettingsSnapshot s;
  s.primary_provider = velto_core::config::CloudProvider::Anthropic;
  s.primary_model = "";
  s.fallback_provider = velto_core::config::CloudProvider::OpenRouter;
  s.fallback_model = "   ";
  auto p = cloud_cleanup_plan(s, true);
  EXPECT_EQ(p.primary.name, "anthropic");
  EXPECT_EQ(p.primary.model, "");
  EXPECT_FALSE(p.fallback);
  s.fallback_model = " m ";
  p = cloud_cleanup_plan(s, false);
  ASSERT_TRUE(p.fallback);
  EXPECT_EQ(p.fallback->model, " m ");
  EXPECT_FALSE(p.cloud);
}

TEST(Overlay, HidesOnlyWhenNoNewerShowOrHideCame) {
  Rig rig(/*manual_sleeps=*/true);
  auto& app = *rig.fx.app;
  app.manage(std::make_shared<OverlayEpoch>());
  auto overlay = rig.fx.desk.shell->fake("overlay");
  auto hides = [&] { return std::ranges::count(overlay->calls, std::string("hide")); };

  // "delivered" stays 620 ms; a second hide 100 ms later wins, and only it sends "idle".
  schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::Delivered));
  ASSERT_TRUE(wait_for([&] { return rig.sleeper->sleeping() == 1; }));
  rig.clock.advance(100ms);
  schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::OnClipboard));
  ASSERT_TRUE(wait_for([&] { return rig.sleeper->sleeping() == 2; }));
  rig.clock.advance(619ms);
  ASSERT_TRUE(wait_for([&] { return rig.sleeper->sleeping() == 1; }));
  EXPECT_EQ(hides(), 0);
  rig.clock.advance(600ms);  // 1219 ms after the second hide: still up
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hides(), 0);
  rig.clock.advance(1ms);
  ASSERT_TRUE(wait_for([&] { return hides() == 1; }));
  ASSERT_TRUE(wait_for([&] { return stages(*rig.fx.desk.shell).back() == "idle"; }));
  EXPECT_EQ(stages(*rig.fx.desk.shell), (std::vector<std::string>{"delivered", "on_clipboard", "idle"}));

  // A show 300 ms into a hide's delay keeps the overlay up and no "idle" follows.
  schedule_overlay_hide(app, DictationStatePayload::failed(false));
  ASSERT_TRUE(wait_for([&] { return rig.sleeper->sleeping() == 1; }));
  rig.clock.advance(300ms);
  show_dictation_overlay(app, DictationStatePayload::recording(1, false));
  rig.clock.advance(2s);
  ASSERT_TRUE(wait_for([&] { return rig.sleeper->sleeping() == 0; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(stages(*rig.fx.desk.shell).back(), "recording");
}

// The driver without its thread: edges are handed in, the countdown ticks on a manual clock.
struct DriverRig : Rig {
  DriverRig() : Rig(true) {
    platform->clock = &clock;
    auto h = start();
    state = h;
    // The thread of the started driver is not used here: a second driver on the same
    // services, with its own finisher, takes the edges.
    DriverInputs in;
    in.services = state->services;
    in.tx = state->driver_tx;
    in.keep_recording_token = state->keep_recording_token;
    in.finisher = [this](CaptureJob job) {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    };
    in.prewarm = std::make_shared<const PrewarmHook>(
        fx.app->state<settings::AppState>(), state->asr_lifecycle, state->local_cleanup_service,
        [this](std::string what, std::function<void()> job) {
          {
            std::lock_guard lock(mu);
            prewarms.push_back({std::move(what), velto_core::capture::capture_in_flight().load() != 0});
          }
          job();
        });
    driver = std::make_unique<Driver>(std::move(in));
  }
  ~DriverRig() {
    driver.reset();
    // Pending overlay hides sleep on the manual clock: let them run out before the end.
    wait_for([&] {
      clock.advance(2s);
      return sleeper->sleeping() == 0;
    });
    wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; });
  }
  KeyEdge edge(EdgeKey k, EdgeKind kind, std::optional<std::uint64_t> session = std::nullopt) {
    return KeyEdge{k, kind, clock.monotonic(), session};
  }
  ChordPhase phase() {
    std::lock_guard lock(state->chord_tracker->mu);
    return state->chord_tracker->tracker.phase;
  }
  std::size_t job_count() {
    std::lock_guard lock(mu);
    return jobs.size();
  }
  std::shared_ptr<HotkeyState> state;
  std::unique_ptr<Driver> driver;
  std::mutex mu;
  std::vector<CaptureJob> jobs;
  struct Prewarm {
    std::string what;
    bool capture_running;
  };
  std::vector<Prewarm> prewarms;
};

TEST(Driver, PressStartsSecondPressStopsAndDelivers) {
  DriverRig r;
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Capturing);
  EXPECT_TRUE(r.fx.shortcuts->registered(platform_chord(cancel_chord())));
  // The toggle ignores the release; another key and an ended edge of another key do nothing.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Released));
  r.driver->handle_edge(r.edge(EdgeKey::Markdown, EdgeKind::Pressed));
  r.driver->handle_edge(r.edge(EdgeKey::Markdown, EdgeKind::Ended, r.driver->session()));
  EXPECT_TRUE(r.driver->capturing());
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Stopping);
  EXPECT_FALSE(r.fx.shortcuts->registered(platform_chord(cancel_chord())));
  // The stop's tail runs on the manual clock.
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  std::lock_guard lock(r.mu);
  const auto& job = r.jobs[0];
  ASSERT_TRUE(std::holds_alternative<CaptureCompleted>(job.outcome));
  EXPECT_GT(std::get<CaptureCompleted>(job.outcome).clip.report.samples, 0u);
  EXPECT_EQ(job.model_id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(job.trace_id.size(), 26u);
  ASSERT_TRUE(job.consumer);
  EXPECT_TRUE(std::holds_alternative<velto_core::pipeline_runner::SegmentationConsumer>(*job.consumer));
  const auto s = stages(*r.fx.desk.shell);
  EXPECT_EQ(s, (std::vector<std::string>{"recording", "transcribing"}));
}

TEST(Driver, CancelStaleEdgesAndAStopWithNothingToDeliver) {
  DriverRig r;
  // Cancel while idle does nothing.
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  const auto first = r.driver->session();
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  EXPECT_EQ(r.job_count(), 0u);
  EXPECT_EQ(stages(*r.fx.desk.shell).back(), "idle");
  // The cancelled dictation's capture and recogniser finish before the next may start.
  ASSERT_TRUE(wait_for([&] {
    return velto_core::capture::capture_in_flight().load() == 0 && r.state->asr_lifecycle->shared->load() == 0;
  }));
  // A second dictation; an ended edge stamped for the first session is dropped.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, first));
  EXPECT_TRUE(r.driver->capturing());
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; }));
  // A stop that finds no capture resets the tracker and hides the overlay.
  {
    std::lock_guard lock(r.state->chord_tracker->mu);
    r.state->chord_tracker->tracker.phase = ChordPhase::Capturing;
    r.state->chord_tracker->tracker.role = EdgeKey::Dictate;
  }
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  EXPECT_EQ(stages(*r.fx.desk.shell).back(), "idle");
}

TEST(Driver, RefusalsLeaveTheTrackerIdle) {
  struct Case {
    std::string_view what;
    std::function<void(DriverRig&)> arrange;
    std::optional<std::string_view> notice;
  };
  const Case cases[] = {
      {"wipe", [](DriverRig& r) { r.state->wipe_in_progress->store(true); }, std::nullopt},
      {"meeting", [](DriverRig& r) { r.platform->meeting_recording = [] { return true; }; }, "Velto: meeting in progress"},
      {"recognition busy", [](DriverRig& r) { r.state->asr_lifecycle->shared->store(1); }, "Velto: couldn't start yet"},
      {"unknown model",
       [](DriverRig& r) {
         auto st = r.fx.app->state<settings::AppState>();
         std::lock_guard lock(st->settings_lock);
         st->config.asr_model = "no-such-model";
       },
       "Velto: dictation failed to start"},
  };
  for (const auto& c : cases) {
    DriverRig r;
    c.arrange(r);
    r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
    EXPECT_FALSE(r.driver->capturing()) << c.what;
    EXPECT_EQ(r.phase(), ChordPhase::Idle) << c.what;
    if (c.notice) {
      ASSERT_TRUE(wait_for([&] { return !notice_titles(*r.fx.desk.notifier).empty(); })) << c.what;
      EXPECT_EQ(notice_titles(*r.fx.desk.notifier).front(), *c.notice) << c.what;
    } else {
      std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(notice_titles(*r.fx.desk.notifier).empty()) << c.what;
    }
    r.state->asr_lifecycle->shared->store(0);
  }
}

TEST(Driver, ThePrewarmRunsAfterTheRefusalsAndBeforeTheCapture) {
  DriverRig r;
  {
    auto st = r.fx.app->state<settings::AppState>();
    std::lock_guard lock(st->settings_lock);
    st->config.cleanup_mode = velto_core::config::CleanupMode::Local;
  }
  r.state->wipe_in_progress->store(true);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_TRUE(r.prewarms.empty()) << "a refused dictation warms nothing";
  EXPECT_EQ(r.state->asr_lifecycle->generation.load(), 0u);

  r.state->wipe_in_progress->store(false);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  {
    std::lock_guard lock(r.mu);
    ASSERT_EQ(r.prewarms.size(), 2u);
    EXPECT_EQ(r.prewarms[0].what, "local cleanup prewarm");
    EXPECT_EQ(r.prewarms[1].what, "asr prewarm") << "the default dictation model is segmented";
    for (const auto& p : r.prewarms) EXPECT_FALSE(p.capture_running) << p.what;
  }
  EXPECT_EQ(r.state->asr_lifecycle->generation.load(), 1u);
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
}

TEST(Driver, NoSoundCountdownWarnsThenStopsWithItsReason) {
  DriverRig r;
  {
    auto st = r.fx.app->state<settings::AppState>();
    std::lock_guard lock(st->settings_lock);
    st->config.vad_auto_stop_enabled = true;
  }
  std::atomic<std::uint64_t> gap{0};
  r.platform->signal_probe = [&](const velto_core::capture::LiveCaptureShared&) {
    return core::LevelSnapshot{gap.load(), 0};
  };
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->next_tick());
  auto tick_for = [&](std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 250ms) {
      r.clock.advance(250ms);
      r.driver->tick();
    }
  };
  auto last_payload = [&] {
    std::lock_guard lock(r.fx.desk.shell->mutex);
    for (auto it = r.fx.desk.shell->emitted.rbegin(); it != r.fx.desk.shell->emitted.rend(); ++it) {
      if (it->first == "dictation-state") return it->second;
    }
    return std::string();
  };
  // The signal gap reaches 8 s: the countdown shows with its reason and epoch.
  tick_for(7s);
  gap = 8;
  tick_for(1s);
  EXPECT_NE(last_payload().find(R"("noSound":{"reason":"no_signal")"), std::string::npos) << last_payload();
  EXPECT_NE(last_payload().find(R"("epoch":1)"), std::string::npos);
  // A click on an older notice is stale; one on this notice keeps recording.
  r.state->keep_recording_token->store(99);
  tick_for(250ms);
  EXPECT_NE(last_payload().find("noSound"), std::string::npos);
  r.state->keep_recording_token->store(1);
  tick_for(250ms);
  EXPECT_EQ(last_payload().find("noSound"), std::string::npos);
  // Still no signal: after 8 s more the notice returns, and 30 s later the dictation stops.
  tick_for(8s);
  EXPECT_NE(last_payload().find("noSound"), std::string::npos);
  EXPECT_TRUE(r.driver->capturing());
  tick_for(30s);
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_FALSE(r.driver->next_tick());
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.jobs[0].auto_stop, AutoStop::NoSignal);
}

TEST(Driver, ALiveFailureStopsTheCaptureAndIsReportedOnce) {
  DriverRig r;
  // The live recogniser cannot start its voice detector: it reports the failure at once.
  r.platform->vad_factory = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    return std::unexpected(std::string("the voice model could not be loaded"));
  };
  velto_base::logging::CaptureSink logs;
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  const auto session = r.driver->session();
  // The failure's ended edge goes to the started driver's channel, whose loop drops it (not its
  // session); this driver gets it by hand once it was sent.
  ASSERT_TRUE(wait_for([&] {
    return logs.contains("dropped a synthetic edge stamped for a capture session that is no longer live");
  }));
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, session));
  EXPECT_FALSE(r.driver->capturing());
  // A second report of the same failure shows nothing more.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, session));
  EXPECT_FALSE(r.driver->capturing());
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  ASSERT_TRUE(wait_for([&] { return !notice_titles(*r.fx.desk.notifier).empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notice_titles(*r.fx.desk.notifier), (std::vector<std::string>{"Velto: dictation failed"}));
  std::lock_guard lock(r.mu);
  ASSERT_TRUE(r.jobs[0].slot->live_failure_taken());
  // The waits above move the clock, so the overlay's later hide may already have followed.
  const auto seen = stages(*r.fx.desk.shell);
  const auto failed = std::ranges::find(seen, "failed");
  ASSERT_NE(failed, seen.end()) << fmt::format("{}", fmt::join(seen, ","));
  EXPECT_TRUE(std::all_of(std::next(failed), seen.end(), [](const std::string& s) { return s == "idle"; }))
      << fmt::format("{}", fmt::join(seen, ","));
}

// A whole dictation through the started driver thread, the run and the fakes.
TEST(DictationFlow, ShortcutDictatesIntoTheFocusedAppAndStoresHistory) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  const auto chord = default_dictate_chord();
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] { return velto_core::capture::capture_in_flight().load() == 1; }));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] {
    auto recent = state->trace_store->recent(5);
    return recent && !recent->empty();
  }));
  auto recent = state->trace_store->recent(5);
  const auto& entry = recent->front();
  EXPECT_EQ(entry.cleaned_text, "hello from the driver");
  EXPECT_EQ(entry.trace.outcome, velto_core::trace::DictationOutcome::Pasted);
  EXPECT_EQ(rig.clipboard->writes().front(), "hello from the driver");
  EXPECT_EQ(rig.keyboard->steps().size(), 4u);
  ASSERT_TRUE(wait_for([&] { return !state->dictation_active(); }));
  const auto s = stages(*rig.fx.desk.shell);
  EXPECT_EQ(s, (std::vector<std::string>{"recording", "transcribing", "cleaning", "delivered"}));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; }));
}

// What start-up wires around the driver: the history sweep, the prewarm hook of every start,
// the re-paste key and the local cleanup service shared by prewarm and the ticks.
TEST(DictationFlow, StartUpWiresTheSweepPrewarmAndRepaste) {
  velto_base::logging::CaptureSink logs;
  Rig rig;
  const auto repaste = parse_shortcut_chord("control+alt+KeyV");
  ASSERT_TRUE(repaste);
  {
    auto st = rig.fx.app->state<settings::AppState>();
    std::lock_guard lock(st->settings_lock);
    st->config.repaste_shortcut = "control+alt+KeyV";
  }
  auto state = rig.start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->local_cleanup_service->runtime, state->local_runtime);
  ASSERT_TRUE(wait_for([&] { return logs.contains("local history text bound-to-last-N sweep complete"); }));
  EXPECT_EQ(logs.find("history retention prune complete").front().field("context"), "startup");

  // Nothing dictated yet: the key delivers nothing.
  ASSERT_TRUE(tap(*rig.fx.shortcuts, *repaste));
  ASSERT_TRUE(wait_for([&] {
    return logs.contains("re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)");
  }));

  const auto chord = default_dictate_chord();
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] { return velto_core::capture::capture_in_flight().load() == 1; }));
  EXPECT_EQ(state->asr_lifecycle->generation.load(), 1u);
  ASSERT_TRUE(wait_for([&] { return logs.contains("asr engine prewarmed"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] { return !state->dictation_active() && rig.clipboard->writes().size() == 1; }));

  ASSERT_TRUE(tap(*rig.fx.shortcuts, *repaste));
  ASSERT_TRUE(wait_for([&] { return logs.contains("re-paste completed"); }));
  // The text goes onto the clipboard again and the paste keys are typed a second time.
  const auto writes = rig.clipboard->writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[1], "hello from the driver");
  EXPECT_EQ(rig.keyboard->steps().size(), 8u);
  EXPECT_EQ(logs.find("re-paste completed").front().field("outcome"), "pasted");
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; }));
}

TEST(DictationFlow, TheSpeedCheckWaitsForAQuietMomentBeforeResolvingTheLocalRuntime) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  state->wipe_in_progress->store(true);
  int pauses = 0, lookups = 0;
  state->local_cleanup_service->chosen_model = [&] {
    ++lookups;
    return std::optional<velto_core::llm::LocalModelEntry>();
  };
  settings::speed_check_thread(*rig.fx.app, [&] {
    EXPECT_EQ(lookups, 0) << "nothing is resolved while a wipe runs";
    if (++pauses == 3) state->wipe_in_progress->store(false);
  });
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(lookups, 1);
}

TEST(DictationFlow, ASilentMicrophoneEndsWithNoSpeech) {
  Rig rig(false, /*speaking=*/false);
  auto state = rig.start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] { return velto_core::capture::capture_in_flight().load() == 1; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] {
    auto recent = state->trace_store->recent(5);
    return recent && !recent->empty();
  }));
  EXPECT_EQ(state->trace_store->recent(5)->front().trace.outcome, velto_core::trace::DictationOutcome::NoSpeech);
  EXPECT_TRUE(rig.clipboard->writes().empty());
  ASSERT_TRUE(wait_for([&] { return !stages(*rig.fx.desk.shell).empty() && stages(*rig.fx.desk.shell).back() == "no_speech"; }));
  ASSERT_TRUE(wait_for([] { return velto_core::capture::capture_in_flight().load() == 0; }));
}

TEST(DictationFlow, StartUpWithoutShortcutsFailsWithTheWarningText) {
  Rig rig;
  rig.platform->shortcuts = nullptr;
  auto h = HotkeyState::init(*rig.fx.app);
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().starts_with("failed to start hotkey source: hotkey registration failed: ")) << h.error();
}

TEST(DictationFlow, AHoldKeyWithoutAnObserverWarnsAndTheShortcutStillWorks) {
  Rig rig;
  {
    auto st = rig.fx.app->state<settings::AppState>();
    std::lock_guard lock(st->settings_lock);
    st->config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightCtrl;
  }
  auto state = rig.start();
  ASSERT_TRUE(state);
  auto w = rig.fx.app->state<DictationWarnings>()->push_to_talk_warning();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind, WarningKind::HoldToTalkKey);
  EXPECT_TRUE(w->message.starts_with("The hold-to-talk key (Right Ctrl) could not be registered (")) << w->message;
  EXPECT_TRUE(rig.fx.shortcuts->registered(platform_chord(default_dictate_chord())));
}

}  // namespace
}  // namespace velto_app_lib::hotkey
