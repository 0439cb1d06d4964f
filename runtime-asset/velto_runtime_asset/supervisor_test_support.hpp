#pragma once
// For tests only: a runtime folder holding a copy of the stand-in server, and process checks,
// shared by the local runtime's tests. The bodies are compiled once, in the support .cpp files;
// a test includes the supervisor's own headers as it needs them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "velto_base/async/task.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/spawn.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_base::async {
class Runtime;
}
namespace velto_core::llm::local_runtime {
class LocalRuntime;
}

namespace velto_runtime_asset::testing {

namespace fs = std::filesystem;
namespace lr = velto_core::llm::local_runtime;

// The manifest of a folder as it is now.
std::string manifest_of(const fs::path& folder);

// A runtime folder holding a copy of the stand-in, its manifest, a model file and the state folder.
class Runtime {
 public:
  explicit Runtime(const std::string& mode = "", bool tamper = false);

  fs::path state() const { return dir_.path() / "local-llm"; }
  fs::path exe() const { return folder_ / "llama-server"; }
  const lr::LaunchPlan& plan() const { return plan_; }
  lr::RuntimeServices& services() { return services_; }
  velto_base::clock::ManualClock& clock() { return clock_; }
  std::shared_ptr<lr::LocalRuntime> runtime(std::optional<std::chrono::nanoseconds> idle = std::nullopt);

 private:
  velto_base::testing::TempDir dir_;
  fs::path folder_;
  RuntimePin pin_;
  lr::LaunchPlan plan_;
  velto_base::clock::ManualClock clock_;
  lr::RuntimeServices services_;
};

// A child of ours is alive until it can be reaped (its last thread gone); any other process
// until it is gone or a zombie waiting for a parent that may never collect it.
bool alive(std::uint32_t pid);

void wait_gone(std::uint32_t pid);

// Moves the manual clock a second at a time until `done` holds; bounded, so a wait that never
// ends fails the test instead of hanging it.
template <class Done>
bool advance_until(velto_base::clock::ManualClock& clock, Done done) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3000 && !done(); ++i) {
    clock.advance(1s);
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

template <class T>
bool finished(const std::future<T>& f) {
  using namespace std::chrono_literals;
  return f.wait_for(0s) == std::future_status::ready;
}

// Waits started on the asynchronous runtime's workers, their results in futures; compiled once,
// in supervisor_async_test_support.cpp.
template <class T>
using Waited = std::expected<T, lr::LocalRuntimeError>;
std::future<Waited<lr::SidecarEndpoint>> spawn_wait(velto_base::async::Runtime& async,
                                                    velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait);
std::future<Waited<void>> spawn_wait(velto_base::async::Runtime& async, velto_base::async::Task<Waited<void>> wait);

// A wait started on a strand of its own; cancel() emits the cancellation on that strand, as
// cancellation asks. A cancelled wait's future throws std::system_error.
class CancellableWait {
 public:
  CancellableWait(velto_base::async::Runtime& async, velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait);
  ~CancellableWait();
  CancellableWait(const CancellableWait&) = delete;
  CancellableWait& operator=(const CancellableWait&) = delete;

  void cancel();
  std::future<Waited<lr::SidecarEndpoint>>& result() { return result_; }

 private:
  struct Strand;
  std::unique_ptr<Strand> strand_;
  std::future<Waited<lr::SidecarEndpoint>> result_;
};

}  // namespace velto_runtime_asset::testing
