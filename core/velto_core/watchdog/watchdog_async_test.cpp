#include "velto_core/watchdog/watchdog.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/watchdog/watch_fixture_test_support.hpp"

namespace velto_core::watchdog {
namespace {

using namespace std::chrono_literals;

using velto_base::testing::eventually;

TEST_F(WatchFixture, AsyncWatchCancelsItsTaskAtExpiryAndLeavesTheCounterAlone) {
  velto_base::logging::CaptureSink logs;
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto fut = start_async_watch(WatchedStage::Cleanup, 10s, "tc", never_ending_task(destroyed));
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == 1; }));
  timer.advance(10s);
  EXPECT_TRUE(fired(fut.get()));
  EXPECT_TRUE(destroyed->load());
  EXPECT_EQ(orphans->load(), 0u);
  ASSERT_EQ(logs.find("stage watchdog fired (a plain async future is genuinely cancelled on drop; a sidecar start it "
                      "was waiting on counts itself, docs/rules/architecture.md A-Threads)")
                .size(),
            1u);
}

TEST_F(WatchFixture, AsyncTaskThatEndsFirstWins) {
  auto task = []() -> Task<std::string> { co_return "done"; };
  auto w = run_async_watch(WatchedStage::Cleanup, 10s, "t", task());
  ASSERT_FALSE(fired(w));
  EXPECT_EQ(std::get<0>(w), "done");
}

// A watch inside another's task, as a dictation's cleanup call runs inside its finish: the
// inner race's frame is cancellable, so the race hands its cancellation handler to it.
Task<std::string> watched_inside(WatchContext ctx, OrphanCounter orphans, BlockingTask<int> task) {
  auto watching = watch_blocking<int>(ctx, WatchedStage::Cleanup, std::chrono::seconds(10), "inner", std::move(orphans), std::move(task));
  auto watched = co_await std::move(watching);
  co_return fired(watched) ? "fired" : "ended";
}

// A blocking task that ends on its pool thread while the race against its budget is still being
// set up: the race may end on another of the runtime's threads (the real timer's cancellation
// completes wherever the runtime runs it), and the waiting frame must not move on under the set-up.
TEST_F(WatchFixture, TasksThatEndAsTheirRaceStartsWinIt) {
  const WatchContext real{&rt, &real_stage_timer()};
  for (int i = 0; i < 500; ++i) {
    auto w = run_async_watch(WatchedStage::Cleanup, 10s, "outer", watched_inside(real, orphans, rt.spawn_blocking([i] { return i; })));
    ASSERT_FALSE(fired(w)) << i;
    ASSERT_EQ(std::get<0>(w), "ended") << i;
  }
}

}  // namespace
}  // namespace velto_core::watchdog
