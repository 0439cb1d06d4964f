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

}  // namespace
}  // namespace velto_app_lib::shell
