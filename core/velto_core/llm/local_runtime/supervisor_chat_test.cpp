// The local model runtime started for a cleanup chat against the stand-in server, reported,
// reused and idle-unloaded on a manual clock.
#include <gtest/gtest.h>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

// Follows one server through its life: nothing runs until the first chat, which starts it; later
// calls reuse it until the idle period has passed on the manual clock. The order matters, since
// each step relies on the state left by the one before.
TEST(LocalRuntime, StartsChatsReportsAndIdleUnloads) {
  Runtime rt;
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime(10min);
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  auto probe = lr::probe_local_backend(rt.exe(), *rt.services().processes, rt.services().verify);
  EXPECT_EQ(probe, (lr::BackendProbe{"Standin Graphics", lr::LocalBackend::Vulkan, 8176}));
  lr::LocalCleanupRuntime cleanup(probe, rt.plan(), gateway, runtime);

  // Building the cleanup object starts no server, yet the status can already name the model
  // because it comes from the plan.
  auto status = cleanup.local_runtime_status();
  EXPECT_EQ(status.teardown, "no active sidecar");
  EXPECT_FALSE(status.in_job);
  EXPECT_EQ(status.model, "glimra-0-8b-q4-k-m");

  auto cleaned = cleanup.sidecar_chat("um so hello world", {.timeout_ms = 10000, .prompt_version = 2});
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_EQ(cleaned->text, "Um so hello world.");
  EXPECT_EQ(cleaned->provider, "local");
  EXPECT_EQ(cleaned->model, "glimra-0-8b-q4-k-m");
  EXPECT_EQ(cleaned->prompt_id, "cleanup/v3");

  // Kept to prove later that the second chat reuses this process and that the idle unload ends it.
  const auto pid = *runtime->local_runtime_sidecar_pid();
  auto registry = lr::read_sidecar_registry(rt.state());
  ASSERT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(registry.entries[0].pid, pid);
  EXPECT_TRUE(registry.entries[0].port);
  EXPECT_TRUE(fs::is_empty(rt.state() / "sidecar-claims"));

  auto placement = runtime->local_runtime_take_placement();
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->ram_mib, 121u);
  EXPECT_EQ(placement->backend, "cpu");
  // A second take still returns a placement, but its load time is 0, so one load is not reported
  // twice.
  EXPECT_EQ(runtime->local_runtime_take_placement()->load_ms, 0u);
  EXPECT_EQ(cleanup.local_runtime_status().phase, lr::SupervisorPhase::Ready);
  EXPECT_EQ(cleanup.local_runtime_status().teardown, lr::kTeardownInJob);
  EXPECT_TRUE(sink.contains("local-LLM sidecar ready"));

  // A second chat reuses the server.
  ASSERT_TRUE(cleanup.sidecar_chat("again", {.timeout_ms = 10000}));
  EXPECT_EQ(*runtime->local_runtime_sidecar_pid(), pid);

  // The limit is inclusive: at 599 s since the last chat the server stays, at exactly 600 s it
  // goes, which is the idle_s logged below.
  rt.clock().advance(10min - 1s);
  EXPECT_FALSE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  rt.clock().advance(1s);
  EXPECT_TRUE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  auto unloads = sink.find("idle-unloading the local-LLM sidecar");
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].field("idle_s"), "600");
  // The process must be dead and its registry entry gone as soon as the call returns, so no
  // polling is needed here.
  EXPECT_FALSE(runtime->local_runtime_sidecar_pid());
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(lr::read_sidecar_registry(rt.state()).entries.empty());

  // The period follows the setting while the program runs; none means never.
  ASSERT_TRUE(cleanup.sidecar_chat("more", {.timeout_ms = 10000}));
  // Clearing the period applies to the server already running, so even 24 hours idle does not
  // unload it; only the explicit unload below does.
  runtime->set_idle_period(std::nullopt);
  rt.clock().advance(24h);
  EXPECT_FALSE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  runtime->local_runtime_unload();
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
