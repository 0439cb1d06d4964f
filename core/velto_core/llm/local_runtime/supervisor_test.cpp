// The local model runtime end to end against the stand-in server: located, verified, probed,
// started, used for a cleanup chat, idle-unloaded, restarted after crashes up to the limit,
// and swept as an orphan. Deadlines follow a manual clock, so nothing waits out 180 s. Here:
// the pinned build's check and how the server's start fails or copes with odd output; the
// chat and idle unload are in supervisor_chat_test.cpp.
#include <gtest/gtest.h>

#include <atomic>

#include "velto_base/testing/eventually.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

using namespace std::chrono_literals;

TEST(LocalRuntime, RefusesARuntimeThatIsNotThePinnedBuild) {
  Runtime rt("", /*tamper=*/true);
  auto runtime = rt.runtime();
  auto ready = lr::local_runtime_wait_ready(*runtime, 30s, rt.plan(), lr::ContextTier::Ctx4k);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().kind, lr::LocalFailureKind::ArtifactCorrupt);
  EXPECT_NE(ready.error().message.find("extra.so (file "), std::string::npos) << ready.error().message;
  // The probe never runs an executable that failed the check.
  EXPECT_EQ(lr::probe_local_backend(rt.exe(), *rt.services().processes, rt.services().verify), lr::BackendProbe{});
}

// A server whose device listing never ends is stopped at the probe's limit, and the probe then
// finds no device; one that answers is read as soon as it has ended.
TEST(LocalRuntime, AHangingDeviceListingIsStoppedAtItsLimit) {
  Runtime hanging("list-hang");
  auto listed = lr::run_device_listing(hanging.exe(), *hanging.services().processes, 1s);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "timed out after 1s");
  Runtime answering;
  auto answered = lr::run_device_listing(answering.exe(), *answering.services().processes, 1h);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_NE(answered->find("Available devices"), std::string::npos) << *answered;
}

TEST(LocalRuntime, StartFailuresOfTheServer) {
  struct Case {
    const char* mode;
    lr::LocalFailureKind kind;
    const char* message;
    bool advance;     // the manual clock runs past the 180 s deadline
    bool after_port;  // ... once the server has reported its port
  } cases[] = {
      {"no-port", lr::LocalFailureKind::ReadyTimeout, "the local model server never reported a listening port", true, false},
      {"exit-early", lr::LocalFailureKind::SpawnFailed, "the local model server exited during startup", false, false},
      {"close-output", lr::LocalFailureKind::SpawnFailed, "the local model server closed its output before reporting a port", false, false},
      {"unhealthy", lr::LocalFailureKind::ReadyTimeout, "the local model server never became ready (last /health status 503)", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Runtime rt(c.mode);
    auto runtime = rt.runtime();
    std::expected<lr::SidecarEndpoint, lr::LocalRuntimeError> ready;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      // Far past the server's own 180 s: the clock may run a while before the start reads it.
      ready = lr::local_runtime_wait_ready(*runtime, 1h, rt.plan(), lr::ContextTier::Ctx4k);
      done = true;
    });
    if (c.after_port) {
      // The port is registered just before the first health check.
      EXPECT_TRUE(velto_base::testing::eventually([&] { return !lr::read_sidecar_registry(rt.state()).entries.empty(); }));
    }
    // The clock moves until the start gives up, not once after a guessed pause: a slow machine
    // may not have read its deadline yet.
    if (c.advance) {
      EXPECT_TRUE(advance_until(rt.clock(), [&] { return done.load(); }));
    }
    waiter.join();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().kind, c.kind);
    EXPECT_EQ(ready.error().message, c.message);
    EXPECT_TRUE(lr::read_sidecar_registry(rt.state()).entries.empty());
  }
}

TEST(LocalRuntime, OddOutputStillStarts) {
  for (const char* mode : {"invalid-utf8", "chatter", "ignore-sigterm", "warm-up=300"}) {
    SCOPED_TRACE(mode);
    Runtime rt(mode);
    auto runtime = rt.runtime();
    auto ready = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
    ASSERT_TRUE(ready) << ready.error().message;
    const auto pid = ready->pid;
    runtime->local_runtime_unload();
    EXPECT_FALSE(alive(pid));
  }
}

}  // namespace
}  // namespace velto_core::llm::local_runtime::testing
