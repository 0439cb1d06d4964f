// The history retention sweeps: at start-up and once a day.
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"

namespace velto_app_lib::maintenance {
namespace {

using velto_base::logging::CaptureSink;
using velto_core::history::HistoryEntry;

HistoryEntry entry(std::string id, std::uint64_t at) { return dictation::testing::history_entry(std::move(id), at); }

// Looks at no more than the 1000 newest entries, which is far above what these tests insert.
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
  // Despite its suffix the file is an SQLite database. A failing ASSERT ends only this helper, not
  // the test that called it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The store still has the file open, so a locked database is waited for up to five seconds
  // instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  for (const auto& e : entries) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE history_records SET value = ?2 WHERE trace_id = ?1", -1, &st, nullptr), SQLITE_OK);
    const auto doc = *velto_core::history::write_history_entry(e);
    // Bound as a blob because SQLite never finds a blob equal to a text value: the key must match
    // in type as well as in bytes.
    sqlite3_bind_blob(st, 1, e.trace.trace_id.data(), static_cast<int>(e.trace.trace_id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so this does not prove that a text
    // was written; the caller's count does.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// `dir` is declared before `store`, so the store opened here is released before its directory is
// removed.
struct HistoryPrune : ::testing::Test {
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::history::TraceStore> store = *velto_core::history::open_trace_store(dir.path() / "history.redb");
  CaptureSink logs;
  // Read once for each test, so all ages are offsets from the same moment.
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
    // A directory for each case keeps the records of earlier cases out of the counts.
    velto_base::testing::TempDir fresh;
    store = *velto_core::history::open_trace_store(fresh.path() / "history.redb");
    std::vector<HistoryEntry> all;
    // Adding `i` gives every entry its own time, so which ones are the newest is never a tie.
    for (int i = 0; i < 3; ++i) all.push_back(entry("old" + std::to_string(i), now - 100 * velto_core::history::kDayMs + i));
    for (int i = 0; i < 25; ++i) all.push_back(entry("new" + std::to_string(i), now - 1000 + i));
    for (const auto& e : all) ASSERT_TRUE(store->insert(e));
    // Restores all the texts after the inserts, so the numbers below measure the sweep alone,
    // whatever the inserts cleared.
    write_back_texts(fresh.path() / "history.redb", all);
    // Also catches a helper that stopped early or matched no rows.
    ASSERT_EQ(with_text(*store), 28u);
    logs.clear();
    // With 90 days the age rule clears the 3 old texts, and the count rule clears 5 of the
    // remaining 25 to leave 20. With 365 days nothing is old enough, and with 0 the age rule
    // clears nothing, so the count rule clears 8 of 28.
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
  // `store` is still the one from the 365-day case. Its count rule already cleared the three
  // oldest texts, so even the stricter 90 days finds nothing.
  startup_history_sweep(*store, 90);
  EXPECT_EQ(logs.find("history retention prune complete")[0].field("pruned"), "0");
  EXPECT_EQ(logs.find("local history text bound-to-last-N sweep complete")[0].field("bounded"), "0");
}

// Runs two cycles over one entry that is 10 days old: it is kept at 30 days and cleared at 7. This
// proves that the setting is read at each run and not remembered.
TEST_F(HistoryPrune, TheDailyCycleReadsTheCurrentRetention) {
  ASSERT_TRUE(store->insert(entry("ten-days", now - 10 * velto_core::history::kDayMs)));
  auto app_state = std::make_shared<settings::AppState>();
  {
    // Must be released before the cycle runs, since reading the retention takes the same lock.
    velto_base::sync::LockGuard lock(app_state->settings_lock);
    app_state->config.history_retention_days = 30;
  }
  daily_history_prune_cycle(*store, app_state);
  EXPECT_EQ(with_text(*store), 1u);
  {
    velto_base::sync::LockGuard lock(app_state->settings_lock);
    app_state->config.history_retention_days = 7;
  }
  daily_history_prune_cycle(*store, app_state);
  EXPECT_EQ(with_text(*store), 0u);
  auto runs = logs.find("history retention prune complete");
  // A run that clears nothing is logged too, so the entry's clearing is in the second line.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].field("context"), "daily");
  EXPECT_EQ(runs[1].field("pruned"), "1");
}

// Covers both ways a store can fail: an error that is returned, and an exception.
TEST(HistoryPruneFailures, AreLoggedAndLeaveHistoryAlone) {
  CaptureSink logs;
  dictation::testing::BrokenStore broken;
  startup_history_sweep(broken, 90);
  auto events = logs.events();
  // Two warnings mean that the count rule was still tried after the age rule had failed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, velto_base::logging::Level::Warn);
  EXPECT_EQ(events[0].field("context"), "startup");
  EXPECT_EQ(events[0].field("retention_days"), "90");
  EXPECT_NE(events[0].field("err").find("database is locked"), std::string::npos);
  EXPECT_EQ(events[1].level, velto_base::logging::Level::Warn);
  EXPECT_NE(events[1].field("err").find("disk full"), std::string::npos);

  broken.throws = true;
  logs.clear();
  // Without an app state the default retention is used, so the cycle still reaches the store and
  // its exception.
  daily_history_prune_cycle(broken, nullptr);
  auto panicked = logs.find("daily history retention prune task panicked (fail-open); dictation history unaffected");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field("join_err"), "database is locked");
}
}  // namespace
}  // namespace velto_app_lib::maintenance
