#include "velto_app_lib/hotkey/maintenance.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>

#include "velto_app_lib/hotkey/dictation_run.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/hotkey/jobs_test_support.hpp"
#include "velto_app_lib/hotkey/prewarm.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/states.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"

namespace velto_app_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using velto_base::logging::CaptureSink;
using velto_core::history::HistoryEntry;

HistoryEntry entry(std::string id, std::uint64_t at) { return hotkey::testing::history_entry(std::move(id), at); }

std::size_t with_text(velto_core::history::TraceStore& store) {
  std::size_t n = 0;
  const auto all = store.recent(1000);
  for (const auto& e : *all) n += e.cleaned_text.has_value() ? 1 : 0;
  return n;
}

// Puts the entries' texts back behind the store's back, as a file whose count rule never ran
// (an older build's) holds them.
void write_back_texts(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  for (const auto& e : entries) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE history_records SET value = ?2 WHERE trace_id = ?1", -1, &st, nullptr), SQLITE_OK);
    const auto doc = *velto_core::history::write_history_entry(e);
    sqlite3_bind_blob(st, 1, e.trace.trace_id.data(), static_cast<int>(e.trace.trace_id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

struct HistoryPrune : ::testing::Test {
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::history::TraceStore> store = *velto_core::history::open_trace_store(dir.path() / "history.redb");
  CaptureSink logs;
  const std::uint64_t now = velto_core::history::system_unix_ms();
};

TEST_F(HistoryPrune, StartupSweepAppliesTheAgeRuleThenKeepsTextOnlyInTheTwentyNewest) {
  struct Case {
    std::uint32_t days;
    const char* pruned;   // by the age rule
    const char* bounded;  // by the count rule afterwards
  };
  // Three entries 100 days old, then 25 from today.
  for (const Case& c : {Case{90, "3", "5"}, Case{0, "0", "8"}, Case{365, "0", "8"}}) {
    SCOPED_TRACE(c.days);
    velto_base::testing::TempDir fresh;
    store = *velto_core::history::open_trace_store(fresh.path() / "history.redb");
    std::vector<HistoryEntry> all;
    for (int i = 0; i < 3; ++i) all.push_back(entry("old" + std::to_string(i), now - 100 * velto_core::history::kDayMs + i));
    for (int i = 0; i < 25; ++i) all.push_back(entry("new" + std::to_string(i), now - 1000 + i));
    for (const auto& e : all) ASSERT_TRUE(store->insert(e));
    write_back_texts(fresh.path() / "history.redb", all);
    ASSERT_EQ(with_text(*store), 28u);
    logs.clear();
    startup_history_sweep(*store, c.days);
    EXPECT_EQ(with_text(*store), 20u);
    auto pruned = logs.find("history retention prune complete");
    ASSERT_EQ(pruned.size(), 1u);
    EXPECT_EQ(pruned[0].field("pruned"), c.pruned);
    EXPECT_EQ(pruned[0].field("retention_days"), std::to_string(c.days));
    EXPECT_EQ(pruned[0].field("context"), "startup");
    auto bounded = logs.find("local history text bound-to-last-N sweep complete");
    ASSERT_EQ(bounded.size(), 1u);
    EXPECT_EQ(bounded[0].field("bounded"), c.bounded);
    EXPECT_EQ(store->recent(1000)->size(), 28u) << "entries and traces stay";
  }
  // A second sweep finds nothing left to clear.
  logs.clear();
  startup_history_sweep(*store, 90);
  EXPECT_EQ(logs.find("history retention prune complete")[0].field("pruned"), "0");
  EXPECT_EQ(logs.find("local history text bound-to-last-N sweep complete")[0].field("bounded"), "0");
}

TEST_F(HistoryPrune, TheDailyCycleReadsTheCurrentRetention) {
  ASSERT_TRUE(store->insert(entry("ten-days", now - 10 * velto_core::history::kDayMs)));
  auto app_state = std::make_shared<settings::AppState>();
  app_state->config.history_retention_days = 30;
  daily_history_prune_cycle(*store, app_state);
  EXPECT_EQ(with_text(*store), 1u);
  app_state->config.history_retention_days = 7;
  daily_history_prune_cycle(*store, app_state);
  EXPECT_EQ(with_text(*store), 0u);
  auto runs = logs.find("history retention prune complete");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].field("context"), "daily");
  EXPECT_EQ(runs[1].field("pruned"), "1");
}

TEST(HistoryPruneFailures, AreLoggedAndLeaveHistoryAlone) {
  CaptureSink logs;
  hotkey::testing::BrokenStore broken;
  startup_history_sweep(broken, 90);
  auto events = logs.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, velto_base::logging::Level::Warn);
  EXPECT_EQ(events[0].field("context"), "startup");
  EXPECT_EQ(events[0].field("retention_days"), "90");
  EXPECT_NE(events[0].field("err").find("database is locked"), std::string::npos);
  EXPECT_EQ(events[1].level, velto_base::logging::Level::Warn);
  EXPECT_NE(events[1].field("err").find("disk full"), std::string::npos);

  broken.throws = true;
  logs.clear();
  daily_history_prune_cycle(broken, nullptr);
  auto panicked = logs.find("daily history retention prune task panicked (fail-open); dictation history unaffected");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field("join_err"), "database is locked");
}

struct Ticks : ::testing::Test {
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
    in.local_cleanup->runtime = local;
    in.meetings.recover = [this] { calls.push_back("recover"); };
    in.meetings.idle_work_allowed = [this] { return allowed; };
    in.meetings.notes_job = [this]() -> std::expected<std::shared_ptr<meeting::NotesJob>, std::string> {
      calls.push_back("notes job");
      return job;
    };
    in.meetings.resume_notes = [this](meeting::NotesJob&) {
      calls.push_back("resume");
      return std::exchange(owed, std::nullopt);
    };
    return in;
  }
  void load(std::string_view model) {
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
  for (const Case& c : {Case{1, 59s, false}, Case{1, 60s, true}, Case{10, 599s, false}, Case{10, 600s, true},
                        Case{0, 100h, false}}) {
    SCOPED_TRACE(::testing::Message() << c.minutes << " min, unused " << c.unused_for.count() << " s");
    load("parakeet-tdt-0.6b-v3-int8-prs");
    app_state->config.asr_idle_unload_minutes = c.minutes;
    clock.advance(c.unused_for);
    logs.clear();
    maintenance_tick(inputs());
    EXPECT_EQ(resident(), !c.evicted);
    auto evicted = logs.find("asr engine idle-unloaded");
    ASSERT_EQ(evicted.size(), c.evicted ? 1u : 0u);
    if (c.evicted) {
      EXPECT_EQ(evicted[0].field("model_id"), "parakeet-tdt-0.6b-v3-int8-prs");
      EXPECT_EQ(evicted[0].field("idle_unload_minutes"), std::to_string(c.minutes));
    }
    EXPECT_EQ(local_idle_period(), idle_period_of(c.minutes));
    EXPECT_FALSE(logs.contains("local cleanup sidecar idle-unloaded; its memory is back")) << "no server ran";
    if (resident()) (void)velto_core::asr::unload_if_idle(*lifecycle, clock.monotonic() + 1000h, 1ns);
  }
  // Without settings the default of ten minutes holds.
  auto in = inputs();
  in.app_state = nullptr;
  maintenance_tick(in);
  EXPECT_EQ(local_idle_period(), std::optional<std::chrono::nanoseconds>(10min));
}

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

TEST(PeriodicCycleTest, RunsAPeriodAfterStartThenAPeriodAfterEachRunEnded) {
  velto_base::clock::ManualClock clock;
  std::vector<std::function<void()>> queued;
  int runs = 0;
  PeriodicCycle cycle(60s, [&] { ++runs; }, [&](std::function<void()> job) { queued.push_back(std::move(job)); }, clock);

  EXPECT_EQ(cycle.tick(), 60000ms) << "the repeating timer's first call comes at once";
  clock.advance(59s);
  EXPECT_EQ(cycle.tick(), 1000ms);
  EXPECT_TRUE(queued.empty());
  clock.advance(1s);
  cycle.tick();
  ASSERT_EQ(queued.size(), 1u);

  // While the run has not ended, no second run starts however late it gets.
  clock.advance(10min);
  cycle.tick();
  EXPECT_EQ(queued.size(), 1u);
  queued[0]();  // ends now
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cycle.tick(), 60000ms);
  clock.advance(60s);
  cycle.tick();
  EXPECT_EQ(queued.size(), 2u);
}

TEST(PeriodicCycleTest, ARunThatThrowsStillSchedulesTheNext) {
  velto_base::clock::ManualClock clock;
  std::function<void()> queued;
  PeriodicCycle cycle(60s, [] { throw std::runtime_error("boom"); }, [&](std::function<void()> job) { queued = std::move(job); },
                      clock);
  clock.advance(60s);
  cycle.tick();
  ASSERT_TRUE(queued);
  EXPECT_THROW(queued(), std::runtime_error);
  EXPECT_EQ(cycle.tick(), 60000ms);
}

TEST(BackgroundWorkBusy, AnyRecordingMeetingExitOrWipeMakesItBusy) {
  velto_app_lib::testing::FakeApp fx;
  auto& exiting = shell::app_exiting();
  const bool was_exiting = exiting.exchange(false);
  auto wipe = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(background_work_busy(*fx.app, wipe));
  EXPECT_FALSE(background_work_busy(*fx.app, nullptr));

  wipe->store(true);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  wipe->store(false);

  velto_core::capture::capture_in_flight().store(1);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  velto_core::capture::capture_in_flight().store(0);

  auto meetings = std::make_shared<meeting::MeetingState>();
  fx.app->manage(meetings);
  meetings->live = meeting::LiveMeeting{"m", nullptr, nullptr};
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  meetings->live.reset();
  EXPECT_FALSE(background_work_busy(*fx.app, wipe));

  exiting.store(true);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  exiting.store(was_exiting);
}

}  // namespace
}  // namespace velto_app_lib::hotkey
