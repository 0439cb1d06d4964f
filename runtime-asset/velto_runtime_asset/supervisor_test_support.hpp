#pragma once
// For tests only: a runtime folder holding a copy of the stand-in server, and process checks,
// shared by the local runtime's tests.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_runtime_asset::testing {

namespace fs = std::filesystem;
namespace lr = velto_core::llm::local_runtime;

// The manifest of a folder as it is now.
inline std::string manifest_of(const fs::path& folder) {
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
    if (!mode.empty()) std::ofstream(folder_ / "standin.mode") << mode;
    pin_ = *runtime_pin_from_manifest(manifest_of(folder_), "b11382");
    if (tamper) std::ofstream(folder_ / "extra.so") << "x";
    std::ofstream(dir_.path() / "model.gguf") << "GGUF";
    velto_core::llm::LocalModelEntry entry;
    entry.model_id = "glimra-0-8b-q4-k-m";
    plan_ = lr::sidecar_launch_settings(entry, folder_ / "llama-server", dir_.path() / "model.gguf", lr::LocalBackend::Cpu,
                                        lr::ContextTier::Ctx4k, 2);
    services_.processes = velto_platform::child_process::linux_process_spawner();
    services_.verify = lr::runtime_verifier(pin_);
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
  velto_base::testing::TempDir dir_;
  fs::path folder_;
  RuntimePin pin_;
  lr::LaunchPlan plan_;
  velto_base::clock::ManualClock clock_;
  lr::RuntimeServices services_;
};

// A child of ours is alive until it can be reaped (its last thread gone); any other process
// until it is gone or a zombie waiting for a parent that may never collect it.
inline bool alive(std::uint32_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

inline void wait_gone(std::uint32_t pid) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
}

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

}  // namespace velto_runtime_asset::testing
