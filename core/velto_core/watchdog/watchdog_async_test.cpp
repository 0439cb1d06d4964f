#include "velto_core/watchdog/watchdog.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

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
  auto never = std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, int)>>(rt.executor(), 1);
  auto task = [](std::shared_ptr<std::atomic<bool>> flag,
                 std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>> ch) -> Task<int> {
    struct Mark {
      std::shared_ptr<std::atomic<bool>> f;
      ~Mark() { *f = true; }
    } mark{flag};
    co_await ch->async_receive(asio::use_awaitable);  // nothing is ever sent
    co_return 1;
  };
  auto fut = asio::co_spawn(rt.executor(), watch_async<int>(ctx, WatchedStage::Cleanup, 10s, "tc", task(destroyed, never)),
                            asio::use_future);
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
  auto w = rt.block_on(watch_async<std::string>(ctx, WatchedStage::Cleanup, 10s, "t", task()));
  ASSERT_FALSE(fired(w));
  EXPECT_EQ(std::get<0>(w), "done");
}

}  // namespace
}  // namespace velto_core::watchdog
