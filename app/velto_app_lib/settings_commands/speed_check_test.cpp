// The speed check: its decision table, the power state, the run's samples under the watch, and
// cycles of the loop that store a verdict and then give up.
#include "velto_app_lib/settings_commands/speed_check.hpp"
#include "velto_app_lib/settings_commands/local_profile_app.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
using velto_core::llm::local_runtime::LocalBackend;
using Level = velto_core::trace::LocalProfileLevel;
using D = SpeedCheckDecision;

// Every row changes a copy of one machine that qualifies, so the change alone explains the answer.
// GiveUp answers what ends the check, such as a CPU backend; Wait answers what may still change,
// such as a missing model or busy work. The starting facts leave the power state at Unknown, so
// the first row also shows that an unknown power state does not hold the run back.
TEST(SpeedCheck, DecisionTableFirstMatchWins) {
  SpeedCheckFacts ready;
  ready.engine_reachable = ready.model_on_disk = true;
  ready.backend = LocalBackend::Vulkan;
  // The copy keeps one row's change from reaching the next.
  auto with = [&](auto change) {
    SpeedCheckFacts f = ready;
    change(f);
    return decide_speed_check(f);
  };
  EXPECT_EQ(with([](auto&) {}), D::Run);
  EXPECT_EQ(with([](auto& f) { f.verdict_stored = true; }), D::GiveUp);
  EXPECT_EQ(with([](auto& f) { f.backend = LocalBackend::Cpu; }), D::GiveUp);
  EXPECT_EQ(with([](auto& f) { f.level = Level::Low; }), D::GiveUp);
  EXPECT_EQ(with([](auto& f) { f.level = Level::Gpu; }), D::GiveUp);  // small chosen on a gpu table
  // The Gpu level alone gives up, because the small model is chosen there; with the large model
  // the same level runs.
  EXPECT_EQ(with([](auto& f) { f.level = Level::Gpu, f.large = true; }), D::Run);
  EXPECT_EQ(with([](auto& f) { f.backend.reset(); }), D::Wait);
  // A missing probe alone waits, as the row above shows. Together with the Low level it gives up,
  // so a reason to end outranks a reason to wait.
  EXPECT_EQ(with([](auto& f) { f.backend.reset(), f.level = Level::Low; }), D::GiveUp);
  EXPECT_EQ(with([](auto& f) { f.model_on_disk = false; }), D::Wait);
  EXPECT_EQ(with([](auto& f) { f.busy = true; }), D::Wait);
  EXPECT_EQ(with([](auto& f) { f.on_battery = OnBattery::Yes; }), D::Wait);
  EXPECT_EQ(with([](auto& f) { f.on_battery = OnBattery::No; }), D::Run);
}

// Each case builds a folder shaped like the kernel's power supply listing. A battery entry alone
// proves nothing about the mains, and one adapter online outweighs another that is offline.
TEST(SpeedCheck, BatteryFromTheMainsAdapters) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;
  };
  struct Case {
    std::vector<Supply> supplies;
    OnBattery want;
  };
  const Case cases[] = {
      {{}, OnBattery::Unknown},
      {{{"BAT0", "Battery", nullptr}}, OnBattery::Unknown},
      {{{"AC", "Mains", "1"}, {"BAT0", "Battery", nullptr}}, OnBattery::No},
      {{{"AC", "Mains", "0"}, {"BAT0", "Battery", nullptr}}, OnBattery::Yes},
      {{{"AC", "Mains", "0"}, {"ADP1", "Mains", "1"}}, OnBattery::No},
  };
  for (const auto& c : cases) {
    velto_base::testing::TempDir dir;
    for (const auto& s : c.supplies) {
      fs::create_directories(dir.path() / s.name);
      std::ofstream(dir.path() / s.name / "type") << s.type << "\n";
      // Batteries carry a null here and get no online file, so the reader must cope with an entry
      // that lacks one.
      if (s.online) std::ofstream(dir.path() / s.name / "online") << s.online << "\n";
    }
    EXPECT_EQ(read_on_battery(dir.path()), c.want) << c.supplies.size();
  }
  EXPECT_EQ(read_on_battery("/nonexistent/power_supply"), OnBattery::Unknown);
}

// A server whose replies take the scripted times on a manual clock; a negative time never
// answers until the sample is given up.
struct ScriptedServer {
  // Time moves only when a scripted reply advances it, so the measured milliseconds are exact
  // whatever the speed of the test machine.
  velto_base::clock::ManualClock clock;
  std::vector<long> times_ms;  // warm-up, short, long
  std::optional<std::string> ready_failure;
  std::atomic<int> asked{0};
  std::atomic<bool> interrupt_after_warm_up{false};
  // Declared last, so these threads are joined before the clock and the counters they use are
  // destroyed. The jobs take no stop token from the thread, so each must end by itself for the
  // join to return.
  std::vector<std::jthread> threads;

  SpeedCheckSampler sampler() {
    SpeedCheckSampler s;
    s.wait_ready = [this](std::stop_token) -> std::expected<void, std::string> {
      if (ready_failure) return std::unexpected(*ready_failure);
      return {};
    };
    s.chat = [this](std::string_view, std::stop_token stop) -> std::expected<void, std::string> {
      // The position wraps around: with three times, the fourth request gets the first time again,
      // which lets a second run replay the same script. An empty list must never get this far,
      // since the remainder would divide by zero.
      const long ms = times_ms.at(static_cast<std::size_t>(asked++) % times_ms.size());
      if (ms < 0) {
        // One second past the 20 second sample limit, and advanced before the wait, so the watch
        // finds the limit passed while the reply is still outstanding.
        clock.advance(std::chrono::seconds(21));
        // Hangs like a model that never answers, until the check gives up on it.
        std::mutex m;
        std::unique_lock lock(m);
        // The predicate is never true and nobody notifies, so only a stop request ends the wait
        // early; the 60 real seconds bound a run that forgets to ask for one.
        std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(60), [] { return false; });
        return std::unexpected(std::string("cancelled"));
      }
      clock.advance(std::chrono::milliseconds(ms));
      return {};
    };
    return s;
  }
  RunWatch watch() {
    RunWatch w;
    w.clock = &clock;
    w.tick = std::chrono::milliseconds(2);
    // The count rises when a request arrives, so the interruption can show while the warm-up is
    // still being answered, but not before it was sent.
    w.interrupted = [this] { return interrupt_after_warm_up.load() && asked.load() >= 1; };
    w.spawn = [this](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    return w;
  }
  settings::SpeedCheckOutcome run() { return run_speed_check(sampler(), watch()); }
};

TEST(SpeedCheck, TheRunTimesTheShortAndLongSamplesOnly) {
  using settings::OutcomeFailed;
  using settings::OutcomeInterrupted;
  using settings::OutcomeMeasured;
  {
    // The 9000 ms warm-up appears nowhere in the outcome; only 500 and 1500 do.
    ScriptedServer s{.times_ms = {9000, 500, 1500}};
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeMeasured{500, 1500}));
  }
  {  // a warm-up that runs out of time says the model was still loading
    ScriptedServer s{.times_ms = {-1}};
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeInterrupted{}));
  }
  {
    // A request after the unanswered short sample would wrap to the 100 ms reply, so the empty
    // outcome also shows that no long timing is kept once the short one is missing.
    ScriptedServer s{.times_ms = {100, -1}};
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeMeasured{}));
  }
  {
    // The short timing survives when only the long sample runs out of time.
    ScriptedServer s{.times_ms = {100, 400, -1}};
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeMeasured{400, std::nullopt}));
  }
  {
    ScriptedServer s{.times_ms = {100, 400, 800}};
    s.interrupt_after_warm_up = true;
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeInterrupted{}));
    // Only the warm-up was sent; the short sample must not start after an interruption.
    EXPECT_EQ(s.asked.load(), 1);
  }
  {
    // The list may be empty because the readiness failure ends the run before any sample is sent.
    ScriptedServer s{.times_ms = {}};
    s.ready_failure = "spawn_failed";
    EXPECT_EQ(s.run(), settings::SpeedCheckOutcome(OutcomeFailed{"spawn_failed"}));
  }
}

struct LoopRig {
  LoopRig() {
    fs::create_directories(fx.app->paths().data_dir.value());
    std::ofstream(*fx.app->paths().data_dir / "config.json") << R"({"version":28,"cleanup_mode":"local"})";
    fx.app->states().settings = settings::app_state_init(*fx.app->paths().data_dir);
    fx.start_services();
    services = fx.app->states().services;
    auto& launch = services->local_cleanup->launch;
    launch.backend_probe = [] { return velto_core::llm::local_runtime::BackendProbe{"Radeon", LocalBackend::Vulkan, 8192}; };
    // Reads the flag at each call, so a test can make the model appear between two cycles.
    launch.model_file = [this](const velto_core::llm::LocalModelEntry&) -> std::optional<fs::path> {
      if (!on_disk) return std::nullopt;
      return fx.dir.path() / "model.gguf";
    };
    fx.app->states().local_profile = std::make_shared<settings::LocalProfileCell>();
    settings::LocalProfile profile;
    profile.probe = velto_core::llm::local_runtime::BackendProbe{"Radeon", LocalBackend::Vulkan, 8192};
    // Base with the small model is a combination the decision table lets run.
    profile.level = profile.machine_class = Level::Base;
    profile.default_size = velto_core::config::LocalCleanupSize::Small;
    fx.app->states().local_profile->put(profile);
    SpeedCheckLoop::Options options;
    // This folder is never created, so the power state is Unknown and the test machine's own
    // battery has no say.
    options.power_supplies = fx.dir.path() / "no-power-supplies";
    options.sampler = [this](const velto_core::llm::ModelTableEntry&) -> std::expected<SpeedCheckSampler, std::string> {
      // Counts the cycles that got as far as asking for the server.
      ++samplers;
      return server.sampler();
    };
    options.watch = server.watch();
    loop.emplace(*fx.app, std::move(options));
  }
  testing::FakeApp fx;
  std::shared_ptr<services::AppServices> services;
  ScriptedServer server{.times_ms = {100, 500, 1500}};
  bool on_disk = false;
  int samplers = 0;
  // Built last, once the application's states are filled, and destroyed first, because it refers
  // to the application and to the server above.
  std::optional<SpeedCheckLoop> loop;
};

// It measures the machine, so it wants a quiet moment: nothing is resolved while a wipe runs.
TEST(SpeedCheck, TheLoopWaitsForAQuietMomentBeforeItResolvesTheServer) {
  LoopRig rig;
  rig.on_disk = true;
  rig.services->wipe_in_progress->store(true);
  EXPECT_EQ(rig.loop->cycle(), SpeedCheckLoop::Next::Pause);
  EXPECT_EQ(rig.samplers, 0);
  rig.services->wipe_in_progress->store(false);
  // A cycle that runs the check also answers Pause, so only the sampler count tells it from one
  // that waited.
  EXPECT_EQ(rig.loop->cycle(), SpeedCheckLoop::Next::Pause);
  EXPECT_EQ(rig.samplers, 1);
}

TEST(SpeedCheck, TheLoopWaitsForTheModelRunsOnceAndThenGivesUpOnTheStoredVerdict) {
  LoopRig rig;
  EXPECT_EQ(rig.loop->cycle(), SpeedCheckLoop::Next::Pause);  // the model is not on disk yet
  EXPECT_EQ(rig.samplers, 0);
  rig.on_disk = true;
  EXPECT_EQ(rig.loop->cycle(), SpeedCheckLoop::Next::Pause);  // ran
  EXPECT_EQ(rig.samplers, 1);
  ASSERT_EQ(rig.loop->store().entries.size(), 1u);
  EXPECT_EQ(rig.loop->store().entries[0].verdict, velto_core::telemetry::SpeedVerdict::MoveUp);
  EXPECT_EQ(rig.loop->store().entries[0].short_ms, 500u);
  EXPECT_TRUE(fs::exists(*rig.fx.app->paths().data_dir / "local-speed-check.json"));
  // A move up makes the large model the one in force: its key is checked once more, then the
  // stored verdict ends the check.
  auto next = SpeedCheckLoop::Next::Pause;
  // Two cycles are expected: one measures the large model, the next finds its verdict and ends.
  // The bound makes a loop that never ends fail here instead of hanging.
  for (int i = 0; i < 3 && next == SpeedCheckLoop::Next::Pause; ++i) next = rig.loop->cycle();
  EXPECT_EQ(next, SpeedCheckLoop::Next::End);
  EXPECT_EQ(rig.samplers, 2);
  ASSERT_EQ(rig.loop->store().entries.size(), 2u);
  // The replayed 500 and 1500 ms that moved the small model up only meet the mark for the large
  // one.
  EXPECT_EQ(rig.loop->store().entries[1].verdict, velto_core::telemetry::SpeedVerdict::Meets);

  // Without the settings there is nothing to check.
  testing::FakeApp bare;
  // The options hold no sampler, so the cycle must end before it would call one.
  SpeedCheckLoop alone(*bare.app, {});
  EXPECT_EQ(alone.cycle(), SpeedCheckLoop::Next::End);
}

// A verdict that changes the cleanup model in force asks background language-model work to give
// way, so that the local runtime can start again with the new model; a meeting keeps it.
TEST(SpeedCheck, AVerdictThatChangesTheModelInForceAsksLanguageModelWorkToYield) {
  for (const bool meeting : {false, true}) {
    SCOPED_TRACE(meeting ? "during a meeting" : "idle");
    LoopRig rig;
    if (meeting) rig.fx.app->process().meeting_session_active.store(1);
    const auto before = rig.fx.app->process().llm_preemption.generation();
    // The key is built from the same model and probe as the rig's profile, so the verdict applies
    // to the model in force.
    const auto key = velto_core::llm::local_runtime::speed_check_key(velto_core::llm::profile_model_table(Level::Base).small,
                                                                     {"Radeon", LocalBackend::Vulkan, 8192});
    apply_speed_verdict(*rig.fx.app, settings::SpeedCheckStore{{{key, velto_core::telemetry::SpeedVerdict::MoveUp}}, std::nullopt, {}});
    EXPECT_EQ(rig.fx.app->states().local_profile->get()->level, Level::Gpu);
    // The level rises in both rounds; the meeting holds back only the request to yield.
    EXPECT_EQ(rig.fx.app->process().llm_preemption.generation() > before, !meeting);
  }
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
