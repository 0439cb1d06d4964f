// Waits on the local runtime that are abandoned or cancelled, and the guard that counts them.
#include <future>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_runtime_asset/supervisor_test_support.hpp"

namespace velto_runtime_asset::testing {
namespace {

using namespace std::chrono_literals;

TEST(LocalRuntime, AbandonedWaitsAndTheGuard) {
  velto_base::async::Runtime async(2, 4);
  Runtime rt("no-port");
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), std::make_shared<velto_core::llm::ChatGateway>(), runtime);

  // A start that outlasts the wait: the still-starting text, and the start counted as abandoned once.
  auto waiting = asio::co_spawn(
      async.executor(), lr::local_runtime_wait_ready(async, runtime, 10s, rt.plan(), lr::ContextTier::Ctx4k), asio::use_future);
  ASSERT_TRUE(advance_until(rt.clock(), [&] { return finished(waiting); }));
  auto timed_out = waiting.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, lr::LocalFailureKind::ReadyTimeout);
  EXPECT_TRUE(timed_out.error().message.starts_with("the local model server was still starting after "))
      << timed_out.error().message;
  EXPECT_EQ(runtime->abandoned_starts(), 1u);

  // A guarded wait dropped before its deadline counts nothing.
  // The signal is emitted on the strand the wait runs on, as cancellation asks.
  auto strand = asio::make_strand(async.executor());
  asio::cancellation_signal cancel;
  auto guarded = asio::co_spawn(strand, lr::guarded_wait_ready(async, cleanup, 60s, "t-early"),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  std::this_thread::sleep_for(50ms);
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(guarded.get(), std::system_error);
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
}  // namespace velto_runtime_asset::testing
