#include "velto_core/cleanup/llm_cleanup_gateway_test_support.hpp"

#include <gtest/gtest.h>

namespace velto_core::cleanup {
namespace {

using namespace std::chrono_literals;
using testing::LlmCleanupGatewayTest;
using velto_base::testing::eventually;

TEST_F(LlmCleanupGatewayTest, DroppedCallAbortsTheRequest) {
  server.set(llm::testing::Mode::Trickle);
  server.set_delay(30s);
  CloudCleanup backend(own, std::nullopt, true, gateway(), 4000ms);
  // Whatever drops the cleanup task aborts its request: here the finish watch, given up first.
  auto watched = start(watchdog::watch_async(watchdog::WatchContext{&rt, &timer}, watchdog::WatchedStage::Cleanup,
                                             1000ms, "tid", backend.clean(CleanupInput{"hello", "tid"})));
  ASSERT_TRUE(eventually([&] { return calls() == 1 && timer.sleepers() == 2; }));
  timer.advance(1000ms);
  EXPECT_TRUE(watchdog::fired(watched.get()));
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 1; }));
  EXPECT_TRUE(testing::aborted(recording->ended()[0]));
  EXPECT_TRUE(eventually([&] { return server.hangups() == 1; }));
  // The blocking thread is free for the next job.
  auto job = rt.spawn_blocking([] { return 7; });
  EXPECT_EQ(rt.block_on(job.wait()), velto_base::async::Joined<int>(7));
}

}  // namespace
}  // namespace velto_core::cleanup
