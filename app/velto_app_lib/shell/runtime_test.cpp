#include "velto_app_lib/shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velto_app_lib::shell {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeAfter, RunsOnceAndNeverAfterTheRuntimeStops) {
  Runtime runtime(1, 1);
  std::promise<void> ran;
  std::atomic<int> calls{0};
  std::atomic<bool> late{false};
  runtime.after("late", 1h, [&] { late = true; });
  runtime.after("soon", 1ms, [&] {
    ++calls;
    ran.set_value();
  });
  ran.get_future().get();
  runtime.stop();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(late.load());
}

// A tick that blocks runs on the blocking pool: a timer of the workers fires meanwhile, and the
// next tick comes only once the blocked one has ended.
TEST(RuntimeRepeatBlocking, ABlockedTickHoldsNeitherTheTimersNorALaterTick) {
  Runtime runtime(1, 4);
  std::promise<void> entered, release, fired, second;
  auto released = release.get_future().share();
  std::atomic<int> ticks{0};
  runtime.repeat_blocking("blocked", [&]() -> std::chrono::milliseconds {
    const int n = ++ticks;
    if (n == 1) {
      entered.set_value();
      released.wait();
    } else if (n == 2) {
      second.set_value();
    }
    return 0ms;
  });
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  runtime.after("beside", 0ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ticks.load(), 1);
  release.set_value();
  EXPECT_EQ(second.get_future().wait_for(30s), std::future_status::ready);
  runtime.stop();
}

}  // namespace
}  // namespace velto_app_lib::shell
