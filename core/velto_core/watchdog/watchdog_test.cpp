/*
 * Checks the blocking watch's outcomes: a result, a thrown exception handed on as an error, and
 * expiry with the orphan count and log record that follow. Budgets run on the fixture's manual
 * clock, so they expire only when a test advances it. Tasks that must outlast their watch are held
 * on a shared gate until the test opens it.
 */
#include "velto_core/watchdog/watchdog.hpp"

#include <gtest/gtest.h>

#include <future>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/watchdog/watch_fixture_test_support.hpp"

namespace velto_core::watchdog {
namespace {

using namespace std::chrono_literals;

using velto_base::testing::eventually;

// The clock is not advanced here, so the 5 s budget cannot run out however slowly the pool runs
// the task.
TEST_F(WatchFixture, BlockingTaskThatEndsInTimeHandsOverItsResult) {
  auto task = rt.spawn_blocking([] { return 41 + 1; });
  auto w = run_blocking_watch(WatchedStage::StoreInsert, 5s, "t1", std::move(task));
  ASSERT_FALSE(fired(w));
  EXPECT_EQ(std::get<0>(w).value(), 42);
  EXPECT_EQ(orphans->load(), 0u);
}

// A throw counts as the task ending: the verdict is not Fired but a Joined holding the exception's
// text as its error.
TEST_F(WatchFixture, BlockingTaskThatThrowsIsAJoinFailure) {
  auto task = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto w = run_blocking_watch(WatchedStage::StoreInsert, 5s, "t1", std::move(task));
  ASSERT_FALSE(fired(w));
  EXPECT_EQ(std::get<0>(w).error(), "disk on fire");
}

TEST_F(WatchFixture, ExpiredBlockingWatchesCountOrphansUntilTheirTasksEnd) {
  velto_base::logging::CaptureSink logs;
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto a = rt.spawn_blocking([gate] { gate.wait(); });
  auto b = rt.spawn_blocking([gate] { gate.wait(); });
  // A zero budget fires at once.
  auto wa = run_blocking_watch(WatchedStage::Inject, 0s, "ta", std::move(a));
  EXPECT_TRUE(fired(wa));
  // A budget that runs out on the manual clock.
  std::future<Watched<Joined<void>>> wb = start_blocking_watch(WatchedStage::StoreInsert, 5s, "tb", std::move(b));
  // The watch starts on another thread, so the clock must wait until its sleep is registered. The
  // zero-budget watch before it never slept, hence one sleeper.
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == 1; }));
  // This leaves the budget one millisecond short; the next step reaches 5000 ms exactly and fires
  // it.
  timer.advance(4999ms);
  EXPECT_EQ(wb.wait_for(0s), std::future_status::timeout);
  timer.advance(1ms);
  EXPECT_TRUE(fired(wb.get()));
  EXPECT_EQ(orphans->load(), 2u);

  release.set_value();
  // The reapers run on the runtime, so zero arrives some time after the gate opens.
  EXPECT_TRUE(eventually([&] { return orphans->load() == 0; }));

  auto events = logs.find(
      "stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an orphan "
      "(docs/rules/architecture.md A-Threads)");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "velto_core::watchdog");
  EXPECT_EQ(events[0].field("stage"), "inject");
  EXPECT_EQ(events[0].field("budget_ms"), "0");
  EXPECT_EQ(events[1].field("trace_id"), "tb");
  EXPECT_EQ(events[1].field("budget_ms"), "5000");
  EXPECT_EQ(events[1].field("watchdog_fired"), "true");
}

TEST(Watchdog, BudgetIsLoggedInWholeMillisecondsAndTheCounterNeverGoesNegative) {
  EXPECT_EQ(budget_ms(std::chrono::nanoseconds(1'999'900)), 1u);
  EXPECT_EQ(budget_ms(std::chrono::seconds(18)), 18000u);
  std::atomic<std::uint64_t> c{1};
  saturating_decrement(c);
  saturating_decrement(c);
  EXPECT_EQ(c.load(), 0u);
  EXPECT_EQ(watched_stage_name(WatchedStage::FastPathJoin), "fast_path_join");
  EXPECT_EQ(watched_stage_name(WatchedStage::StreamFinalize), "stream_finalize");
}

}  // namespace
}  // namespace velto_core::watchdog
