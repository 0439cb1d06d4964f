#pragma once
// For tests only: a runtime folder holding a copy of the stand-in server, and process checks,
// shared by the local runtime's tests. The bodies are compiled once, in the support .cpp files;
// a test includes the supervisor's own headers as it needs them. The waits on the asynchronous
// runtime are declared apart (supervisor_async_test_support.hpp), for their .cpp to stay light.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/spawn.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"
#include "velto_core/llm/local_runtime/supervisor_async_test_support.hpp"

namespace velto_core::llm::local_runtime {
class LocalRuntime;
}

namespace velto_core::llm::local_runtime::testing {

namespace fs = std::filesystem;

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
  velto_runtime_asset::RuntimePin pin_;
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

}  // namespace velto_core::llm::local_runtime::testing
