// The dictation driver as logic: key edges through the chord tracker, the start's refusals,
// the stop and cancel paths, the no-sound countdown on a manual clock, the overlay's timing
// with a sleeper that follows that clock, and a whole dictation over fakes (a scripted
// microphone, a voice detector that hears loudness, an engine with a fixed text, the fake
// clipboard and keyboard) down to the history row.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_app_lib/hotkey/prewarm.hpp"
#include "velto_app_lib/hotkey/run_plan.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/watchdog/manual_timer.hpp"
#include "velto_app_lib/hotkey/driver_test_support.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
namespace core = velto_core::hotkey;
using velto_core::hotkey::ChordAction;
using velto_core::hotkey::ChordPhase;
using testing::notice_titles;
using testing::Rig;
using testing::stages;
using testing::tap;
using testing::wait_for;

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

}  // namespace
}  // namespace velto_app_lib::hotkey
