/*
 * Checks the prewarm hook without threads: its spawn function only collects the jobs, and each
 * test runs them by hand at the moment it wants. That makes the time between queueing and running
 * visible, where the generation and the in-flight count matter. Fake engines record or refuse the
 * loads, and a log sink tells a loaded, a skipped and a failed prewarm apart.
 */
#include "velto_app_lib/dictation/prewarm_hook.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/asr/lifecycle.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using velto_base::logging::CaptureSink;
using velto_base::logging::Level;
using velto_core::config::CleanupMode;

constexpr std::string_view kPrewarmModel = "parakeet-tdt-0.6b-v3-int8-prs";

struct Queued {
  std::string what;
  std::function<void()> job;
};

// `lifecycle` is built from `fake` and `clock`, and members are initialised in the order they are
// declared, so those two must stay above it.
struct Prewarm : ::testing::Test {
  velto_base::clock::ManualClock clock;
  dictation::testing::FakeLoader fake;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle = velto_core::asr::asr_lifecycle_new(fake.loader(), std::nullopt, clock);
  std::shared_ptr<settings::AppState> app_state = std::make_shared<settings::AppState>();
  std::shared_ptr<local_cleanup::LocalCleanupService> local = std::make_shared<local_cleanup::LocalCleanupService>();
  std::vector<Queued> queued;
  CaptureSink logs;

  // With cleanup off, this mode queues no local cleanup job, and the tests can take the first
  // queued job to be the speech engine's.
  Prewarm() { app_state->config.cleanup_mode = CleanupMode::Off; }
  PrewarmHook hook(std::shared_ptr<settings::AppState> settings) {
    // The spawn function writes into the fixture's `queued`, so a hook must not be used after its
    // fixture is gone. Nothing runs until a test calls the stored job.
    return PrewarmHook(std::move(settings), lifecycle, local,
                       [this](std::string what, std::function<void()> job) { queued.push_back({std::move(what), std::move(job)}); });
  }
  PrewarmHook hook() { return hook(app_state); }
  std::uint64_t in_flight() const { return lifecycle->shared->load(); }
  std::optional<std::string> resident() {
    auto d = velto_core::asr::resident_descriptor(*lifecycle);
    return d ? std::optional(d->model_id) : std::nullopt;
  }
};

TEST_F(Prewarm, ASegmentedEngineIsLoadedAheadAndCountsAsInFlightUntilTheJobEnds) {
  hook()(kPrewarmModel, EngineKind::Segmented);
  EXPECT_EQ(lifecycle->generation.load(), 1u);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(in_flight(), 1u) << "the driver refuses a dictation while the prewarm is queued";
  queued[0].job();
  EXPECT_EQ(in_flight(), 0u);
  EXPECT_EQ(resident(), std::string(kPrewarmModel));
  auto loaded = logs.find("asr engine prewarmed");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].level, Level::Debug);
  EXPECT_EQ(loaded[0].field("model_id"), kPrewarmModel);
}

TEST_F(Prewarm, AStreamingEngineAsksForNoLoadButStillMakesQueuedPrewarmsStale) {
  // This job carries generation 1. The streaming call below moves the generation to 2 without
  // queueing a load, so the job finds itself superseded, loads nothing and still lowers the count
  // from 1 to 0.
  hook()(kPrewarmModel, EngineKind::Segmented);
  hook()("nemotron-speech-streaming-en-0.6b", EngineKind::Streaming);
  EXPECT_EQ(lifecycle->generation.load(), 2u);
  ASSERT_EQ(queued.size(), 1u);
  queued[0].job();
  EXPECT_FALSE(resident());
  EXPECT_TRUE(fake.loads->empty());
  EXPECT_EQ(in_flight(), 0u);
  auto skipped = logs.find("skipped superseded ASR prewarm");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, Level::Debug);
}

TEST_F(Prewarm, OnlyTheNewestOfSeveralQueuedPrewarmsLoadsAndAStandaloneClaimStalesThemAll) {
  hook()("a", EngineKind::Segmented);
  hook()("b", EngineKind::Segmented);
  EXPECT_EQ(in_flight(), 2u);
  // The jobs run oldest first. The one for "a" carries generation 1 while the lifecycle is already
  // at 2, so just "b" reaches the loader, yet both lower the count.
  for (auto& q : queued) q.job();
  EXPECT_EQ(*fake.loads, std::vector<std::string>{"b"});
  EXPECT_EQ(in_flight(), 0u);

  // The jobs that already ran are still in the list; without this, `queued[0]` below would be the
  // one for "a" again.
  queued.clear();
  hook()("c", EngineKind::Segmented);
  // The claim is made after the load was queued and before its job runs. The list of loads must
  // still hold "b" alone afterwards, and the skipped job must still lower the count.
  auto claim = velto_core::asr::try_claim_residency(*lifecycle);  // a meeting or a streaming consumer
  ASSERT_TRUE(claim);
  queued[0].job();
  EXPECT_EQ(*fake.loads, std::vector<std::string>{"b"});
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(Prewarm, AFailedLoadIsAWarningAndStillLowersTheCount) {
  fake.fail->store(true);
  hook()(kPrewarmModel, EngineKind::Segmented);
  queued[0].job();
  auto failed = logs.find("asr engine prewarm failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, Level::Warn);
  EXPECT_EQ(failed[0].field("model_id"), kPrewarmModel);
  EXPECT_FALSE(failed[0].field("err").empty());
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(Prewarm, LocalCleanupIsWarmedWhenLocalModeOrMarkdownWillNeedIt) {
  struct Case {
    CleanupMode mode;
    bool markdown;
    bool settings;
    bool local_prewarm;
  };
  // Off with Markdown and Cloud with Markdown show that the Markdown setting alone is enough. The
  // last case wants the warm-up on both grounds but passes no settings, so nothing may be queued.
  for (const Case& c : {Case{CleanupMode::Local, false, true, true}, Case{CleanupMode::Off, true, true, true},
                        Case{CleanupMode::Cloud, true, true, true}, Case{CleanupMode::Off, false, true, false},
                        Case{CleanupMode::Cloud, false, true, false}, Case{CleanupMode::OwnServer, false, true, false},
                        Case{CleanupMode::Local, true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " markdown " << c.markdown << " settings " << c.settings);
    {
      velto_base::sync::LockGuard lock(app_state->settings_lock);
      app_state->config.cleanup_mode = c.mode;
      app_state->config.markdown_enabled = c.markdown;
    }
    queued.clear();
    // A streaming engine queues no speech load, so whatever is in the queue afterwards comes from
    // the local cleanup branch.
    hook(c.settings ? app_state : nullptr)(kPrewarmModel, EngineKind::Streaming);
    ASSERT_EQ(queued.size(), c.local_prewarm ? 1u : 0u);
    if (c.local_prewarm) {
      EXPECT_EQ(queued[0].what, "local cleanup prewarm");
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::dictation
