// The local model runtime end to end against the stand-in server: located, verified, probed,
// started, used for a cleanup chat, idle-unloaded, restarted after crashes up to the limit,
// and swept as an orphan. Deadlines follow a manual clock, so nothing waits out 180 s.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_runtime_asset {
namespace {

namespace fs = std::filesystem;
namespace lr = velto_core::llm::local_runtime;
using namespace std::chrono_literals;

// The manifest of a folder as it is now.
std::string manifest_of(const fs::path& folder) {
  // Writes an "f" line for every entry, so the folder must hold plain files and no links. The
  // digests are those on disk at this moment; a file added or changed afterwards is a difference.
  const auto tree = collect_runtime_tree(folder);
  std::string manifest;
  for (const auto& e : *tree) manifest += "f " + e.value + " " + e.path + "\n";
  return manifest;
}

// A runtime folder holding a copy of the stand-in, its manifest, a model file and the state folder.
class Runtime {
 public:
  explicit Runtime(const std::string& mode = "", bool tamper = false) {
    folder_ = dir_.path() / "llama-runtime";
    fs::create_directories(folder_);
    fs::copy_file(VELTO_STANDIN_SERVER, folder_ / "llama-server");
    // Written before the manifest is taken, so the mode file belongs to the pinned tree and passes
    // the check.
    if (!mode.empty()) std::ofstream(folder_ / "standin.mode") << mode;
    pin_ = *runtime_pin_from_manifest(manifest_of(folder_), "b11382");
    // Written after the manifest was taken, so it is the one file the pin does not know.
    if (tamper) std::ofstream(folder_ / "extra.so") << "x";
    // The model, like the state folder, lies beside the runtime folder. Inside it, either would
    // fail the tree check.
    std::ofstream(dir_.path() / "model.gguf") << "GGUF";
    velto_core::llm::LocalModelEntry entry;
    entry.model_id = "glimra-0-8b-q4-k-m";
    plan_ = lr::sidecar_launch_settings(entry, folder_ / "llama-server", dir_.path() / "model.gguf", lr::LocalBackend::Cpu,
                                        lr::ContextTier::Ctx4k, 2);
    services_.processes = velto_platform::child_process::linux_process_spawner();
    services_.verify = lr::runtime_verifier(pin_);
    // The services keep the address of a member, so a Runtime must stay where it is and outlive
    // what runtime() returns. The tests declare it first for that order of destruction.
    services_.clock = &clock_;
  }

  fs::path state() const { return dir_.path() / "local-llm"; }
  fs::path exe() const { return folder_ / "llama-server"; }
  const lr::LaunchPlan& plan() const { return plan_; }
  lr::RuntimeServices& services() { return services_; }
  velto_base::clock::ManualClock& clock() { return clock_; }
  std::shared_ptr<lr::LocalRuntime> runtime(std::optional<std::chrono::nanoseconds> idle = std::nullopt) {
    return lr::local_runtime_new(state(), idle, services_);
  }

 private:
  // Declared first and so destroyed last: the folder outlives the other members, whose paths lead
  // into it.
  velto_base::testing::TempDir dir_;
  fs::path folder_;
  RuntimePin pin_;
  lr::LaunchPlan plan_;
  velto_base::clock::ManualClock clock_;
  lr::RuntimeServices services_;
};

// A child of ours is alive until it can be reaped (its last thread gone); any other process
// until it is gone or a zombie waiting for a parent that may never collect it.
bool alive(std::uint32_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place, so the code that owns the process can still collect
  // it. With WNOHANG a child that is still running gives success and si_pid 0. For a process that
  // is not our child the call fails, and /proc is read instead.
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The program's name stands in parentheses and may itself hold spaces or a ")", so the last one
  // is searched for. In "42 (a) b) Z 1" the state letter is two characters after the second ")".
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void wait_gone(std::uint32_t pid) {
  // Waits about 5 s of real time at most, 500 times 10 ms, and returns without telling whether the
  // process went; a caller that depends on it checks alive itself.
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
}

TEST(LocalRuntime, StartsChatsReportsAndIdleUnloads) {
  Runtime rt;
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime(10min);
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  auto probe = lr::probe_local_backend(rt.exe(), *rt.services().processes, rt.services().verify);
  EXPECT_EQ(probe, (lr::BackendProbe{"Standin Graphics", lr::LocalBackend::Vulkan, 8176}));
  lr::LocalCleanupRuntime cleanup(probe, rt.plan(), gateway, runtime);

  // Nothing is running yet: neither the probe nor building the cleanup leaves a server behind. The
  // first chat starts it.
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

  const auto pid = *runtime->local_runtime_sidecar_pid();
  auto registry = lr::read_sidecar_registry(rt.state());
  ASSERT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(registry.entries[0].pid, pid);
  EXPECT_TRUE(registry.entries[0].port);
  // is_empty throws for a missing folder, so this also requires the claims folder to exist.
  EXPECT_TRUE(fs::is_empty(rt.state() / "sidecar-claims"));

  auto placement = runtime->local_runtime_take_placement();
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->ram_mib, 121u);
  EXPECT_EQ(placement->backend, "cpu");
  // Taking the placement does not use it up: a second take still has a value, now with a load time
  // of 0.
  EXPECT_EQ(runtime->local_runtime_take_placement()->load_ms, 0u);
  EXPECT_EQ(cleanup.local_runtime_status().phase, lr::SupervisorPhase::Ready);
  EXPECT_EQ(cleanup.local_runtime_status().teardown, lr::kTeardownInJob);
  EXPECT_TRUE(sink.contains("local-LLM sidecar ready"));

  // A second chat reuses the server.
  ASSERT_TRUE(cleanup.sidecar_chat("again", {.timeout_ms = 10000}));
  // The same pid shows that no second process was started.
  EXPECT_EQ(*runtime->local_runtime_sidecar_pid(), pid);

  // The manual clock stood still during the chats, so the idle time is exact: 599 s is too early,
  // 600 s is enough. The limit itself counts as idle long enough.
  rt.clock().advance(10min - 1s);
  EXPECT_FALSE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  rt.clock().advance(1s);
  EXPECT_TRUE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  auto unloads = sink.find("idle-unloading the local-LLM sidecar");
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].field("idle_s"), "600");
  EXPECT_FALSE(runtime->local_runtime_sidecar_pid());
  // Checked with no waiting, so the process must already be gone when the unload returns.
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(lr::read_sidecar_registry(rt.state()).entries.empty());

  // The period follows the setting while the program runs; none means never.
  ASSERT_TRUE(cleanup.sidecar_chat("more", {.timeout_ms = 10000}));
  runtime->set_idle_period(std::nullopt);
  rt.clock().advance(24h);
  EXPECT_FALSE(runtime->idle_unload_sidecar(rt.clock().monotonic()));
  runtime->local_runtime_unload();
  // Stopping a server on purpose, by idling or by unload, is not counted as a failure.
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);
}

TEST(LocalRuntime, RefusesARuntimeThatIsNotThePinnedBuild) {
  Runtime rt("", /*tamper=*/true);
  auto runtime = rt.runtime();
  auto ready = lr::local_runtime_wait_ready(*runtime, 30s, rt.plan(), lr::ContextTier::Ctx4k);
  ASSERT_FALSE(ready);
  // The server file itself is intact; one unlisted file beside it is enough to refuse the start.
  EXPECT_EQ(ready.error().kind, lr::LocalFailureKind::ArtifactCorrupt);
  EXPECT_NE(ready.error().message.find("extra.so (file "), std::string::npos) << ready.error().message;
  // The probe never runs an executable that failed the check.
  EXPECT_EQ(lr::probe_local_backend(rt.exe(), *rt.services().processes, rt.services().verify), lr::BackendProbe{});
}

TEST(LocalRuntime, StartFailuresOfTheServer) {
  struct Case {
    const char* mode;
    lr::LocalFailureKind kind;
    const char* message;
    bool advance;  // the manual clock runs past the 180 s deadline
  } cases[] = {
      {"no-port", lr::LocalFailureKind::ReadyTimeout, "the local model server never reported a listening port", true},
      {"exit-early", lr::LocalFailureKind::SpawnFailed, "the local model server exited during startup", false},
      {"close-output", lr::LocalFailureKind::SpawnFailed, "the local model server closed its output before reporting a port", false},
      {"unhealthy", lr::LocalFailureKind::ReadyTimeout, "the local model server never became ready (last /health status 503)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Runtime rt(c.mode);
    auto runtime = rt.runtime();
    std::expected<lr::SidecarEndpoint, lr::LocalRuntimeError> ready;
    // The wait blocks, so it runs on its own thread while this one moves the clock. `ready` is
    // read only after the join. The 200 s limit is longer than the 180 s start deadline, so the
    // start's own failure is returned rather than the end of the wait.
    std::thread waiter([&] { ready = lr::local_runtime_wait_ready(*runtime, 200s, rt.plan(), lr::ContextTier::Ctx4k); });
    if (c.advance) {
      // Real time for the start to take its deadline from the clock. If the clock jumped first,
      // the deadline would lie 180 s past the jump and nothing would reach it.
      std::this_thread::sleep_for(1500ms);
      // Past the deadline of 180 s but short of the caller's 200 s, so it is clear which of the
      // two ended the wait.
      rt.clock().advance(181s);
    }
    waiter.join();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().kind, c.kind);
    EXPECT_EQ(ready.error().message, c.message);
    // A failed start must leave no record, or a later sweep would examine a server that never
    // served.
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
    // No waiting here either: whatever the mode, unload may return only once the process has gone.
    EXPECT_FALSE(alive(pid));
  }
}

TEST(LocalRuntime, RestartsAfterCrashesUntilTheLimit) {
  Runtime rt("exit-after=3000");
  velto_base::logging::CaptureSink sink;
  auto runtime = rt.runtime();
  // Each round starts a server, sees it exit and moves the clock by 10 s. The three losses thus
  // fall within about 30 s, well inside the ten minutes named in the refusal.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    auto ready = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
    ASSERT_TRUE(ready) << ready.error().message;
    wait_gone(ready->pid);
    rt.clock().advance(10s);
  }
  auto refused = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (lr::LocalRuntimeError{"the local model server failed 3 times in 10 minutes", {},
                                                    lr::LocalFailureKind::DisabledForSession}));
  // Three losses give three lines, although a refusal and not a restart follows the last.
  EXPECT_EQ(sink.find("local-LLM sidecar exited unexpectedly; restarting").size(), 3u);
  EXPECT_TRUE(sink.contains("local cleanup disabled for this session; cleanup inputs will be preserved and failures counted"));
  // Unload keeps the disable; a new plan budget lifts it.
  runtime->local_runtime_unload();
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
  std::expected<lr::SidecarEndpoint, lr::LocalRuntimeError> a, b;
  // Both threads ask at nearly the same time, with neither waiting for the other. Equal pids show
  // that they were given one server and not one each.
  std::thread first([&] { a = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k); });
  std::thread second([&] { b = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pid, b->pid);
  // The notes job's larger context replaces the server.
  auto notes = lr::local_runtime_wait_ready(*runtime, 60s, rt.plan(), lr::ContextTier::Ctx16k);
  ASSERT_TRUE(notes);
  EXPECT_NE(notes->pid, a->pid);
  // The old server is already gone when the new one is reported ready, so the two do not stay
  // loaded side by side.
  EXPECT_FALSE(alive(a->pid));
  // The result tells whether a server was stopped. Another model's path must leave it running, or
  // the next call would have nothing to stop.
  EXPECT_FALSE(runtime->local_runtime_stop_if_serving("/elsewhere/model.gguf"));
  EXPECT_TRUE(runtime->local_runtime_stop_if_serving(rt.plan().model_file));
  EXPECT_FALSE(alive(notes->pid));
}

TEST(LocalRuntime, FailedCallOnADeadServerRetiresIt) {
  Runtime rt;
  auto runtime = rt.runtime();
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), gateway, runtime);
  // A first chat that works, so that there is a live server to freeze.
  ASSERT_TRUE(cleanup.sidecar_chat("hello", {.timeout_ms = 10000}));
  const auto pid = *runtime->local_runtime_sidecar_pid();
  velto_base::logging::CaptureSink sink;
  // A server that stops answering: frozen, so the call times out and /health does not answer.
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
  // A stopped process keeps its listening socket, so the connection is not refused and the 300 ms
  // limit ends the call. That limit runs in real time; the manual clock is not moved.
  auto failed = cleanup.sidecar_chat("hello", {.trace_id = "t-1", .timeout_ms = 300});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lr::LocalFailureKind::RequestFailed);
  EXPECT_EQ(failed.error().message, "llm call timed out after 300ms");
  EXPECT_TRUE(sink.contains("the local-LLM sidecar stopped answering /health; it will be restarted on the next dictation"));
  auto counted = sink.find("local cleanup runtime failure counted");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("reason"), "request_failed");
  EXPECT_EQ(counted[0].field("trace_id"), "t-1");
  EXPECT_FALSE(runtime->local_runtime_sidecar_pid());
  // SIGTERM stays pending while a process is stopped, whereas SIGKILL takes effect at once, so the
  // frozen server must have been ended by more than a polite request.
  EXPECT_FALSE(alive(pid));
  auto status = cleanup.local_runtime_status();
  EXPECT_EQ(status.failures, 1u);
  EXPECT_EQ(status.last_failure, "request_failed");
  EXPECT_EQ(status.phase, lr::SupervisorPhase::Lost);
  // The next call starts a new server.
  EXPECT_TRUE(cleanup.sidecar_chat("hello", {.timeout_ms = 10000}));
  runtime->local_runtime_unload();
}

// Moves the manual clock a second at a time until `done` holds; bounded, so a wait that never
// ends fails the test instead of hanging it.
template <class Done>
bool advance_until(velto_base::clock::ManualClock& clock, Done done) {
  // At most 3000 steps: 3000 s on the manual clock and some 30 s of real time. The pause lets
  // other threads act on each step before the next one.
  for (int i = 0; i < 3000 && !done(); ++i) {
    clock.advance(1s);
    std::this_thread::sleep_for(10ms);
  }
  // Asked once more, so a wait that ended during the last step still counts.
  return done();
}

template <class T>
bool finished(const std::future<T>& f) {
  // A zero wait only looks and does not block. The future must not have been read yet, since get
  // leaves it without a state to ask.
  return f.wait_for(0s) == std::future_status::ready;
}

TEST(LocalRuntime, WaitsRunOnTheAsynchronousRuntime) {
  velto_base::async::Runtime async(2, 4);
  Runtime rt;
  auto runtime = rt.runtime();
  auto gateway = std::make_shared<velto_core::llm::ChatGateway>();
  lr::LocalCleanupRuntime cleanup({}, rt.plan(), gateway, runtime);

  // Two callers at once share one start.
  auto a = asio::co_spawn(async.executor(), lr::local_runtime_wait_ready(async, runtime, 60s, rt.plan(), lr::ContextTier::Ctx4k),
                          asio::use_future);
  auto b = asio::co_spawn(async.executor(), cleanup.ensure_sidecar_ready(async), asio::use_future);
  auto first = a.get();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(b.get());
  EXPECT_EQ(*runtime->local_runtime_sidecar_pid(), first->pid);
  auto chat = async.block_on(cleanup.sidecar_chat(async, "um so hello world", {.timeout_ms = 10000}));
  ASSERT_TRUE(chat) << chat.error().message;
  EXPECT_EQ(chat->text, "Um so hello world.");

  // A drain that outlasts the whole limit: the text names the limit, not the time left.
  std::unique_lock held(runtime->shared()->teardown);
  auto replacing = asio::co_spawn(
      async.executor(), lr::local_runtime_wait_ready(async, runtime, 10s, rt.plan(), lr::ContextTier::Ctx16k), asio::use_future);
  // Nothing but the test moves the manual clock, so without this the 10 s would never pass.
  ASSERT_TRUE(advance_until(rt.clock(), [&] { return finished(replacing); }));
  auto replaced = replacing.get();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), (lr::LocalRuntimeError{"the local model server was still being replaced after 10000 ms", {},
                                                     lr::LocalFailureKind::ReadyTimeout}));
  // Released before the unload, which would otherwise run while this thread still holds the
  // teardown lock.
  held.unlock();
  runtime->local_runtime_unload();
  EXPECT_FALSE(alive(first->pid));
  // The wait that timed out went to the runtime directly and not through `cleanup`, whose count
  // stays at zero.
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);
}

TEST(LocalRuntime, AbandonedWaitsAndTheGuard) {
  velto_base::async::Runtime async(2, 4);
  // A server that reports no port keeps its start in flight until the 180 s deadline, long after
  // the 10 s wait below has given up.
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
  // Only the beginning is compared, because the elapsed time that follows depends on the step at
  // which the wait noticed its end.
  EXPECT_TRUE(timed_out.error().message.starts_with("the local model server was still starting after "))
      << timed_out.error().message;
  EXPECT_EQ(runtime->abandoned_starts(), 1u);

  // A guarded wait dropped before its deadline counts nothing.
  // The signal is emitted on the strand the wait runs on, as cancellation asks.
  auto strand = asio::make_strand(async.executor());
  asio::cancellation_signal cancel;
  auto guarded = asio::co_spawn(strand, lr::guarded_wait_ready(async, cleanup, 60s, "t-early"),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Real time for the wait to begin, so that there is something to cancel. The manual clock stands
  // still, so the 60 s deadline cannot be what ends it.
  std::this_thread::sleep_for(50ms);
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  // get returns once the coroutine has unwound, so its guard is already destroyed when the
  // failures are counted on the next line.
  EXPECT_THROW(guarded.get(), std::system_error);
  EXPECT_EQ(cleanup.local_runtime_status().failures, 0u);

  // One given up at its deadline while the start is still in flight counts one ready_timeout.
  {
    // The deadline is the present moment, so it has been reached when the block ends and the guard
    // is destroyed. The start abandoned above is still in flight, which makes this one count.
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
    // Again at its deadline, but no start is in flight any more, so the count stays at 1.
    lr::SidecarWaitGuard guard(cleanup, rt.clock().monotonic(), "t-none");
  }
  EXPECT_EQ(cleanup.local_runtime_status().failures, 1u);
}

// Run as a separate process by the sweep test: starts a server and waits to be killed.
TEST(LocalRuntime, OrphanParentRole) {
  const char* folder = std::getenv("VELTO_ORPHAN_PARENT_STATE");
  // Without the variable the test is skipped; an ordinary run of all tests would otherwise sleep
  // here for an hour.
  if (!folder) GTEST_SKIP() << "only run by the orphan sweep test";
  velto_core::llm::LocalModelEntry entry;
  entry.model_id = "orphan";
  // The sweep test sets all four variables together, so testing the first one covers the rest.
  auto plan = lr::sidecar_launch_settings(entry, std::getenv("VELTO_ORPHAN_PARENT_EXE"), std::getenv("VELTO_ORPHAN_PARENT_MODEL"),
                                          lr::LocalBackend::Cpu, lr::ContextTier::Ctx4k, 1);
  std::ifstream in(std::getenv("VELTO_ORPHAN_PARENT_MANIFEST"));
  std::stringstream manifest;
  manifest << in.rdbuf();
  lr::RuntimeServices services;
  services.processes = velto_platform::child_process::linux_process_spawner();
  services.verify = lr::runtime_verifier(*runtime_pin_from_manifest(manifest.str(), "b11382"));
  auto runtime = lr::local_runtime_new(folder, std::nullopt, services);
  auto ready = lr::local_runtime_wait_ready(*runtime, 60s, plan, lr::ContextTier::Ctx4k);
  ASSERT_TRUE(ready);
  std::printf("orphan-parent-ready %u\n", ready->pid);
  // Output to a pipe is held back in a buffer. Without the flush the line would stay there during
  // the sleep and the reading test would wait for it.
  std::fflush(stdout);
  // Returning would destroy the runtime and end this process in good order, while the sweep test
  // needs it cut off with its server running.
  std::this_thread::sleep_for(1h);
}

TEST(LocalRuntime, SweepAfterTheParentWasKilled) {
  Runtime rt;
  auto spawner = velto_platform::child_process::linux_process_spawner();
  const std::string manifest = manifest_of(rt.exe().parent_path());
  // Beside the runtime folder, not in it: there the file would itself be an entry the manifest
  // does not list.
  const fs::path manifest_path = rt.state().parent_path() / "manifest.txt";
  std::ofstream(manifest_path) << manifest;
  char self[4096] = {};
  // readlink writes no terminating zero. The array starts zeroed and its last byte is kept out of
  // reach, so `self` is a proper string.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The test program starts itself with a filter that selects only the parent role, so the parent
  // is a separate process that can be killed without ending this one.
  auto parent = spawner->spawn({self,
                                {"--gtest_filter=LocalRuntime.OrphanParentRole"},
                                {{"VELTO_ORPHAN_PARENT_STATE", rt.state().string()},
                                 {"VELTO_ORPHAN_PARENT_EXE", rt.exe().string()},
                                 {"VELTO_ORPHAN_PARENT_MODEL", rt.plan().model_file.string()},
                                 {"VELTO_ORPHAN_PARENT_MANIFEST", manifest_path.string()},
                                 {"PATH", "/usr/bin:/bin"}},
                                true,
                                false});
  ASSERT_TRUE(parent) << parent.error();
  auto out = (*parent)->take_stdout();
  std::string text;
  char buf[256];
  std::uint32_t server = 0;
  while (server == 0) {
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    // A result of 0 means the parent closed its output without reporting a server; the test then
    // fails and shows what was printed so far.
    ASSERT_GT(n, 0) << text;
    text.append(buf, static_cast<std::size_t>(n));
    // The test framework prints lines of its own first, and a read may end in the middle of a
    // number. The pid is therefore taken only once a newline follows it: "123" could still become
    // "12345".
    if (auto at = text.find("orphan-parent-ready "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // The marker is 20 characters long, its final space included, so the digits begin right
      // there.
      server = static_cast<std::uint32_t>(std::stoul(text.substr(at + 20)));
    }
  }
  // The record must exist before the kill, because SIGKILL leaves the parent no chance to write or
  // remove anything.
  ASSERT_EQ(lr::read_sidecar_registry(rt.state()).entries.size(), 1u);
  ::kill(static_cast<pid_t>((*parent)->pid()), SIGKILL);
  ASSERT_TRUE((*parent)->wait_for(10s));
  // The server dies with the thread that started it; the next run's sweep finds the record
  // and empties the registry.
  wait_gone(server);
  EXPECT_FALSE(alive(server));
  auto report = lr::sweep_orphaned_sidecars(rt.state(), rt.exe(), *spawner);
  EXPECT_EQ(report.examined, 1u);
  // Whether the entry counts as killed or as stale is left open; one of the two must have
  // happened, and not both.
  EXPECT_EQ(report.killed + report.stale, 1u);
  EXPECT_TRUE(lr::read_sidecar_registry(rt.state()).entries.empty());

  // A server that did survive its run (no parent-death signal reached it) is killed; a record
  // whose pid now runs something else is left alone.
  auto survivor = spawner->spawn({rt.exe(), {"--port", "0"}, {}, false, false});
  ASSERT_TRUE(survivor);
  // Thirty seconds outlast the sweep, so an exit seen at the end would mean that the sweep had
  // killed it.
  auto other = spawner->spawn({"/bin/sleep", {"30"}, {}, false, false});
  ASSERT_TRUE(other);
  // Both records name the server's executable, but the second pid is running sleep. That is how a
  // record looks whose pid was given to another program.
  lr::persist_sidecar_registry(rt.state(), {{(*survivor)->pid(), std::nullopt, rt.exe(), 1},
                                            {(*other)->pid(), std::nullopt, rt.exe(), 1}});
  report = lr::sweep_orphaned_sidecars(rt.state(), rt.exe(), *spawner);
  EXPECT_EQ(report, (lr::SweepReport{2, 1, 1, 0}));
  // A value inside the result means that the process has exited; for the sleeping one below, an
  // empty result means that it still runs.
  EXPECT_TRUE((*survivor)->wait_for(10s).value().has_value());
  EXPECT_FALSE((*other)->try_wait().value().has_value());
}

}  // namespace
}  // namespace velto_runtime_asset
