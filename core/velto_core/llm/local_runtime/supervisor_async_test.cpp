// The local runtime's waits on the asynchronous runtime.
#include <gtest/gtest.h>

#include "velto_base/async/runtime.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

// Exercises the waits against a manual clock: one start serves two callers and a chat, then a
// replacement is stalled until its limit runs out, and a final unload leaves no process behind.
TEST(LocalRuntime, WaitsRunOnTheAsynchronousRuntime) {
  velto_base::async::Runtime async(2, 4);
  Runtime rt;
  auto runtime = rt.runtime();
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), gateway, runtime);

  // Two callers at once share one start.
  auto a = spawn_wait(async, lr::local_runtime_wait_ready(async, runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k));
  auto b = spawn_wait(async, cleanup.ensure_sidecar_ready(async));
  auto first = a.get();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(b.get());
  EXPECT_EQ(*runtime->local_runtime_sidecar_pid(), first->pid);
  auto chat = async.block_on(cleanup.sidecar_chat(async, "um so hello world", {.timeout_ms = 10000}));
  ASSERT_TRUE(chat) << chat.error().message;
  EXPECT_EQ(chat->text, "Um so hello world.");

  // A drain that outlasts the whole limit: the text names the limit, not the time left.
  std::unique_lock held(runtime->shared()->teardown);
  // Asking for Ctx16k while the server runs at Ctx4k forces a replacement, which must first drain
  // the retired instance. That drain needs the teardown lock held above, so the wait can only end
  // by its 10 s limit, the 10000 ms in the text.
  auto replacing = spawn_wait(async, lr::local_runtime_wait_ready(async, runtime, 10s, rt.plan(), lr::ContextTier::Ctx16k));
  ASSERT_TRUE(advance_until(rt.clock(), [&] { return finished(replacing); }));
  auto replaced = replacing.get();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), (lr::LocalRuntimeError{"the local model server was still being replaced after 10000 ms", {},
                                                     lr::LocalFailureKind::ReadyTimeout}));
  // Released before the unload, which stops the server under this same lock; still holding it here
  // would block this thread on itself.
  held.unlock();
  runtime->local_runtime_unload();
  EXPECT_FALSE(alive(first->pid));
  // The timed-out wait went straight to the runtime, not through the cleanup object, so its
  // failure count stays at zero.
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
