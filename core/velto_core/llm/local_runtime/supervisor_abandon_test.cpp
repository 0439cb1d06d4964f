// Waits on the local runtime that are abandoned or cancelled, and the guard that counts them.
#include <gtest/gtest.h>

#include "velto_base/async/runtime.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

TEST(LocalRuntime, AbandonedWaitsAndTheGuard) {
  velto_base::async::Runtime async(2, 4);
  Runtime rt("no-port");
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), std::make_shared<velto_core::llm::ChatGateway>(), runtime);

  // A start that outlasts the wait: the still-starting text, and the start counted as abandoned once.
  auto waiting = spawn_wait(async, lr::local_runtime_wait_ready(async, runtime, 10s, rt.plan(), lr::ContextTier::Ctx4k));
  ASSERT_TRUE(advance_until(rt.clock(), [&] { return finished(waiting); }));
  auto timed_out = waiting.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, lr::LocalFailureKind::ReadyTimeout);
  EXPECT_TRUE(timed_out.error().message.starts_with("the local model server was still starting after "))
      << timed_out.error().message;
  EXPECT_EQ(runtime->abandoned_starts(), 1u);

  // A guarded wait dropped before its deadline counts nothing.
  // It is dropped once it holds its guard and waits on the start on the blocking pool.
  ASSERT_TRUE(velto_base::testing::eventually([&] { return async.blocking_load().busy == 0; }));
  CancellableWait guarded(async, lr::guarded_wait_ready(async, cleanup, 60s, "t-early"));
  ASSERT_TRUE(velto_base::testing::eventually([&] { return async.blocking_load().busy == 1; }));
  guarded.cancel();
  EXPECT_THROW(guarded.result().get(), std::system_error);
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);

  // One given up at its deadline while the start is still in flight counts one ready_timeout.
  {
    lr::SidecarWaitGuard guard(cleanup, rt.clock().monotonic(), "t-late");
  }
  auto counted = sink.find("local cleanup runtime failure counted");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("reason"), "ready_timeout");
  EXPECT_EQ(counted[0].field("trace_id"), "t-late");
  EXPECT_EQ(counted[0].field("detail"), "the dictation stopped waiting for the local model server to start");

  // The start gives up at its own deadline; its result brings the abandoned count back down.
  ASSERT_TRUE(advance_until(rt.clock(), [&] { return runtime->abandoned_starts() == 0; }));
  runtime->local_runtime_unload();
  {
    lr::SidecarWaitGuard guard(cleanup, rt.clock().monotonic(), "t-none");
  }
  EXPECT_EQ(cleanup.local_runtime_status().failures, 1u);
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
