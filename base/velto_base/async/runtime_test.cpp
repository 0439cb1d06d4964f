// The blocking pool grows while every thread it has is busy, up to its bound.
#include "velto_base/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace velto_base::async
