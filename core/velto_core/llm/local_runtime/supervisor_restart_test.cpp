// The local runtime after its server crashed or its plan changed.
#include <gtest/gtest.h>

#include <csignal>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

// Each round waits for a ready server, kills it and moves the clock, so the crashes reach the
// limit of three and the fourth request is refused without a new server.
TEST(LocalRuntime, RestartsAfterCrashesUntilTheLimit) {
  Runtime rt;
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime();
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    auto ready = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
    ASSERT_TRUE(ready) << ready.error().message;
    // The server crashes once it has become ready, however long a busy machine took to get there.
    ::kill(static_cast<pid_t>(ready->pid), SIGKILL);
    // The kill is asynchronous. Asking again before the process is gone could still find the old
    // server in place.
    wait_gone(ready->pid);
    // The three rounds move the manual clock by 30 s in all, so the crashes stay well inside the
    // 10 minutes named in the error.
    rt.clock().advance(10s);
  }
  auto refused = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (lr::LocalRuntimeError{"the local model server failed 3 times in 10 minutes", {},
                                                    lr::LocalFailureKind::DisabledForSession}));
  EXPECT_EQ(sink.find("local-LLM sidecar exited unexpectedly; restarting").size(), 3u);
  EXPECT_TRUE(sink.contains("local cleanup disabled for this session; cleanup inputs will be preserved and failures counted"));
  // Unload keeps the disable; a new plan budget lifts it.
  runtime->local_runtime_unload();
  // This second refusal comes after the unload, which shows that stopping the runtime does not
  // clear its failure count.
  EXPECT_EQ(lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k).error().kind,
            lr::LocalFailureKind::DisabledForSession);
  runtime->local_runtime_invalidate_plan();
  auto again = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
  EXPECT_TRUE(again) << again.error().message;
  runtime->local_runtime_unload();
}

TEST(LocalRuntime, PlanChangesAndSharedStarts) {
  Runtime rt;
  auto runtime = rt.runtime();
  // Each thread writes its own result, and both are read after the joins, so they need no lock.
  std::expected<lr::SidecarEndpoint, lr::LocalRuntimeError> a, b;
  std::thread first([&] { a = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k); });
  std::thread second([&] { b = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // Equal pids show that the two simultaneous callers were given one server and did not start one
  // each.
  EXPECT_EQ(a->pid, b->pid);
  // The notes job's larger context replaces the server.
  auto notes = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx16k);
  ASSERT_TRUE(notes);
  EXPECT_NE(notes->pid, a->pid);
  // The old server must already be gone when the wait for its replacement returns, so the two do
  // not remain side by side.
  EXPECT_FALSE(alive(a->pid));
  // The path that does not match is tried first, while the server is still running. It must leave
  // the server alone, or the matching call after it would have nothing to stop.
  EXPECT_FALSE(runtime->local_runtime_stop_if_serving("/elsewhere/model.gguf"));
  EXPECT_TRUE(runtime->local_runtime_stop_if_serving(rt.plan().model_file));
  EXPECT_FALSE(alive(notes->pid));
}

TEST(LocalRuntime, FailedCallOnADeadServerRetiresIt) {
  Runtime rt;
  auto runtime = rt.runtime();
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), gateway, runtime);
  // The first chat starts the server, which is why the pid on the next line can be dereferenced.
  ASSERT_TRUE(cleanup.sidecar_chat("hello", {.timeout_ms = 10000}));
  const auto pid = *runtime->local_runtime_sidecar_pid();
  // Capturing begins after the successful chat, so the counts below belong to the failed call.
  velto_base::logging::CaptureSink sink;
  // A server that stops answering: frozen, so the call times out and /health does not answer.
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  // A stopped process keeps its listening socket, so the connection is not refused and the call
  // runs into its 300 ms limit.
  auto failed = cleanup.sidecar_chat("hello", {.trace_id = "t-1", .timeout_ms = 300});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lr::LocalFailureKind::RequestFailed);
  EXPECT_EQ(failed.error().message, "llm call timed out after 300ms");
  EXPECT_TRUE(sink.contains("the local-LLM sidecar stopped answering /health; it will be restarted on the next dictation"));
  auto counted = sink.find("local cleanup runtime failure counted");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("reason"), "request_failed");
  EXPECT_EQ(counted[0].field("trace_id"), "t-1");
  // The failed call itself retires the server: the pid is already cleared when it returns, with no
  // further request needed.
  EXPECT_FALSE(runtime->local_runtime_sidecar_pid());
  // A stopped process holds back SIGTERM until it is continued but still dies from SIGKILL, so a
  // polite stop alone would leave it alive here.
  EXPECT_FALSE(alive(pid));
  auto status = cleanup.local_runtime_status();
  EXPECT_EQ(status.failures, 1u);
  EXPECT_EQ(status.last_failure, "request_failed");
  EXPECT_EQ(status.phase, lr::SupervisorPhase::Lost);
  // The next call starts a new server.
  EXPECT_TRUE(cleanup.sidecar_chat("hello", {.timeout_ms = 10000}));
  runtime->local_runtime_unload();
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
