// The blocking pool grows while every thread it has is busy, up to its bound; a blocking task's
// end reaches only the waiters whose runtimes still run.
#include "velto_base/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velto_base::async {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& n, int want) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (n.load() != want && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  return n.load() == want;
}

TEST(BlockingPool, TasksThatDoNotEndHoldThreadsNotThePool) {
  std::atomic<bool> gate{false};
  std::atomic<int> ran{0};
  {
    Runtime rt{1, 3};
    for (int i = 0; i < 2; ++i) {
      (void)rt.spawn_blocking([&] {
        while (!gate.load()) std::this_thread::sleep_for(1ms);
        ran.fetch_add(1);
      });
    }
    (void)rt.spawn_blocking([&] { ran.fetch_add(1); });
    EXPECT_TRUE(eventually(ran, 1)) << "a third thread runs the task that ends";

    // Every thread the bound allows is taken: the next task waits for one to come free.
    std::atomic<int> held{0};
    (void)rt.spawn_blocking([&] {
      held.fetch_add(1);
      while (!gate.load()) std::this_thread::sleep_for(1ms);
      ran.fetch_add(1);
    });
    ASSERT_TRUE(eventually(held, 1));
    (void)rt.spawn_blocking([&] { ran.fetch_add(1); });
    EXPECT_EQ(rt.blocking_load(), (BlockingLoad{.threads = 3, .busy = 3, .queued = 1})) << "no fourth thread; the task queues";
    EXPECT_EQ(ran.load(), 1);
    gate.store(true);
    EXPECT_TRUE(eventually(ran, 5));
  }
}

// A coroutine on one runtime waits for a task on another's pool, and its runtime ends first
// (a test's runtime, a caller that gave up): the task's end must not reach the ended runtime.
TEST(BlockingPool, ATasksEndOutlivesTheRuntimeOfItsWaiter) {
  Runtime pool{1, 2};
  std::promise<void> release;
  auto task = pool.spawn_blocking([go = release.get_future()]() mutable {
    go.wait();
    return 7;
  });
  std::atomic<bool> resumed{false};
  {
    Runtime caller{1, 1};
    caller.detach([](BlockingEnd end, std::atomic<bool>& flag) -> Task<void> {
      co_await end.wait();
      flag.store(true);
    }(task.end(), resumed));
    // One thread, in order: the waiter has reached its wait when this runs.
    caller.block_on([]() -> Task<void> { co_return; }());
  }
  release.set_value();
  auto joined = pool.block_on(task.wait());
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, 7);
  EXPECT_FALSE(resumed.load());
}

}  // namespace
}  // namespace velto_base::async
