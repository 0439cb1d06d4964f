/*
 * Drives maintenance_tick by hand over a speech-engine lifecycle and a local runtime that share
 * one manual clock, with the meeting hooks replaced by lambdas that note their calls. inputs()
 * builds a new set each time over the same lifecycle, runtime, settings and notes job, so state
 * carries from tick to tick while a test can alter one input for a single tick. The tests then
 * look at what stayed loaded, which hooks ran in what order, and what was logged.
 */
#include "velto_app_lib/hotkey/maintenance.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velto_app_lib/hotkey/jobs_test_support.hpp"
#include "velto_app_lib/hotkey/local_cleanup_service.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using velto_base::logging::CaptureSink;

struct Ticks : ::testing::Test {
  // Comes first because the lifecycle and the local runtime below are built on it and must be
  // destroyed before it.
  velto_base::clock::ManualClock clock;
  hotkey::testing::FakeLoader fake;
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle = velto_core::asr::asr_lifecycle_new(fake.loader(), std::nullopt, clock);
  std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> local = velto_core::llm::local_runtime::local_runtime_new(
      dir.path() / "local-llm", 20min, velto_core::llm::local_runtime::RuntimeServices{.clock = &clock});
  std::shared_ptr<settings::AppState> app_state = std::make_shared<settings::AppState>();
  std::vector<std::string> calls;
  bool allowed = true;
  std::optional<std::string> owed;
  std::shared_ptr<meeting::NotesJob> job = std::make_shared<meeting::NotesJob>();
  CaptureSink logs;

  MaintenanceInputs inputs() {
    MaintenanceInputs in;
    in.app_state = app_state;
    in.asr_lifecycle = lifecycle;
    in.local_cleanup = std::make_shared<LocalCleanupService>();
    // The service is new on every call but wraps the same runtime, so an idle period set by a tick
    // can be read back through `local`.
    in.local_cleanup->runtime = local;
    in.meetings.recover = [this] { calls.push_back("recover"); };
    in.meetings.idle_work_allowed = [this] { return allowed; };
    in.meetings.notes_job = [this]() -> std::expected<std::shared_ptr<meeting::NotesJob>, std::string> {
      calls.push_back("notes job");
      return job;
    };
    in.meetings.resume_notes = [this](meeting::NotesJob&) {
      calls.push_back("resume");
      // Hands out the owed meeting id once and empties it, so a second tick finds nothing to
      // resume.
      return std::exchange(owed, std::nullopt);
    };
    return in;
  }
  void load(std::string_view model) {
    // Loads under the lifecycle's current generation. A failed ASSERT returns only from this
    // helper, not from the test that called it.
    ASSERT_TRUE(velto_core::asr::ensure_loaded(*lifecycle, model, lifecycle->generation.load()));
  }
  bool resident() { return velto_core::asr::resident_descriptor(*lifecycle).has_value(); }
  std::optional<std::chrono::nanoseconds> local_idle_period() {
    std::lock_guard lock(local->shared()->mutex);
    return local->shared()->state.idle_period;
  }
};

TEST_F(Ticks, TheIdleSettingUnloadsTheEngineAndReachesTheLocalServerAtTheNextTick) {
  struct Case {
    std::uint32_t minutes;
    std::chrono::seconds unused_for;
    bool evicted;
  };
  // The limit is inclusive: with 1 minute the engine stays at 59 s and goes at 60 s, with 10
  // minutes it stays at 599 s and goes at 600 s. A setting of 0 turns unloading off, even after
  // 100 hours.
  for (const Case& c : {Case{1, 59s, false}, Case{1, 60s, true}, Case{10, 599s, false}, Case{10, 600s, true},
                        Case{0, 100h, false}}) {
    SCOPED_TRACE(::testing::Message() << c.minutes << " min, unused " << c.unused_for.count() << " s");
    load("parakeet-tdt-0.6b-v3-int8-prs");
    app_state->config.asr_idle_unload_minutes = c.minutes;
    clock.advance(c.unused_for);
    // Drops the records of the load and of earlier cases, so the count below belongs to this tick
    // alone.
    logs.clear();
    maintenance_tick(inputs());
    EXPECT_EQ(resident(), !c.evicted);
    auto evicted = logs.find("asr engine idle-unloaded");
    ASSERT_EQ(evicted.size(), c.evicted ? 1u : 0u);
    if (c.evicted) {
      EXPECT_EQ(evicted[0].field("model_id"), "parakeet-tdt-0.6b-v3-int8-prs");
      EXPECT_EQ(evicted[0].field("idle_unload_minutes"), std::to_string(c.minutes));
    }
    // The period reaches the local runtime on each tick, whether or not the engine was unloaded.
    EXPECT_EQ(local_idle_period(), idle_period_of(c.minutes));
    EXPECT_FALSE(logs.contains("local cleanup sidecar idle-unloaded; its memory is back")) << "no server ran";
    // A case that kept its engine would pass it on to the next one. Asking with a time 1000 hours
    // ahead and a limit of 1 ns unloads it, so the next case starts with a load of its own.
    if (resident()) (void)velto_core::asr::unload_if_idle(*lifecycle, clock.monotonic() + 1000h, 1ns);
  }
  // Without settings the default of ten minutes holds.
  auto in = inputs();
  // Only this local copy loses its settings. The fixture's still say 0 minutes from the last case,
  // so the ten minutes do not come from there.
  in.app_state = nullptr;
  maintenance_tick(in);
  EXPECT_EQ(local_idle_period(), std::optional<std::chrono::nanoseconds>(10min));
}

// While idle work is not allowed the notes job is not even asked for; recovery runs regardless.
TEST_F(Ticks, MeetingsGetRecoveryEveryTickAndNotesResumeOnlyWhileIdleWorkIsAllowed) {
  allowed = false;
  maintenance_tick(inputs());
  EXPECT_EQ(calls, std::vector<std::string>{"recover"});

  calls.clear();
  allowed = true;
  owed = "m-17";
  maintenance_tick(inputs());
  EXPECT_EQ(calls, (std::vector<std::string>{"recover", "notes job", "resume"}));
  auto resumed = logs.find("meeting notes pass resumed");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].target, "velto_app::meeting");
  EXPECT_EQ(resumed[0].field("meeting_id"), "m-17");

  // Nothing owed: no record.
  logs.clear();
  // The previous tick took the owed id, so resume now returns nothing.
  maintenance_tick(inputs());
  EXPECT_FALSE(logs.contains("meeting notes pass resumed"));

  auto in = inputs();
  in.meetings.notes_job = []() -> std::expected<std::shared_ptr<meeting::NotesJob>, std::string> {
    return std::unexpected(std::string("Meetings are not available this session."));
  };
  maintenance_tick(in);
  auto warned = logs.find("the meeting notes pass could not be resumed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "velto_app::meeting");
  EXPECT_EQ(warned[0].field("err"), "Meetings are not available this session.");
}

// The hook notes its call before it throws, so the list proves both that recovery ran and that the
// later steps followed it. The exception's text is kept in join_err.
TEST_F(Ticks, AThrowingStepIsLoggedAndTheTickGoesOn) {
  auto in = inputs();
  in.meetings.recover = [this] {
    calls.push_back("recover");
    throw std::runtime_error("meetings.redb is locked");
  };
  owed = "m-1";
  maintenance_tick(in);
  auto rec = logs.find("meeting recovery tick panicked (fail-open); the next tick tries again");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].field("join_err"), "meetings.redb is locked");
  EXPECT_EQ(calls, (std::vector<std::string>{"recover", "notes job", "resume"})) << "notes resume still ran";
}

}  // namespace
}  // namespace velto_app_lib::hotkey
