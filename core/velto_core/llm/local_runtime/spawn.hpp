#pragma once
// One launch plan turned into one running, answering local model server process, or into the
// error that says why not.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/sidecar_output.hpp"
#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_platform/child_process/child_process.hpp"

namespace velto_core::llm::local_runtime {

// Proves the server executable and its folder are the pinned build; fails with kind
// ArtifactCorrupt (not the pinned build) or DownloadFailed (the folder cannot be read).
using RuntimeVerifier = std::function<std::expected<void, LocalRuntimeError>(const std::filesystem::path&)>;

// What starting servers needs of the system, handed in by the program (tests hand fakes).
struct RuntimeServices {
  std::shared_ptr<velto_platform::child_process::ProcessSpawner> processes;
  RuntimeVerifier verify;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  // Our environment as NAME=value texts, of which the server gets only a few variables.
  std::function<std::vector<std::string>()> environment = current_environment;
  // The start's whole budget: port and readiness.
  std::chrono::milliseconds ready_deadline{180000};
};

inline constexpr std::string_view kTeardownInJob = "parent-death signal + process group + startup sweep";
inline constexpr std::string_view kTeardownFallback = "Drop-kill + startup sweep";

// One running server; releasing it stops the process and removes its registry record.
class RunningSidecar {
 public:
  RunningSidecar(std::unique_ptr<velto_platform::child_process::ChildProcess> process, std::filesystem::path folder,
                 std::shared_ptr<OutputRing> output, std::shared_ptr<StopSignal> stop);
  ~RunningSidecar();
  RunningSidecar(const RunningSidecar&) = delete;
  RunningSidecar& operator=(const RunningSidecar&) = delete;

  std::uint32_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  bool in_job() const { return in_job_; }
  std::string_view teardown() const { return in_job_ ? kTeardownInJob : kTeardownFallback; }
  const ModelPlacement& load() const { return load_; }
  bool placement_reported() const { return placement_reported_; }
  void set_placement_reported() { placement_reported_ = true; }
  std::vector<std::string> recent_output() const { return output_->lines(); }
  // Whether the process still runs; an unreadable state counts as ended.
  bool running();

 private:
  friend std::expected<std::unique_ptr<RunningSidecar>, LocalRuntimeError> spawn_sidecar(
      const std::filesystem::path&, const LaunchPlan&, const std::string&, StartCell&, std::shared_ptr<StopSignal>,
      const RuntimeServices&);
  void stop_sidecar();

  std::unique_ptr<velto_platform::child_process::ChildProcess> process_;
  std::uint32_t pid_ = 0;
  std::uint16_t port_ = 0;
  bool in_job_ = true;
  std::filesystem::path folder_;
  ModelPlacement load_;
  bool placement_reported_ = false;
  std::shared_ptr<OutputRing> output_;
  std::shared_ptr<StopSignal> stop_;
};

// Blocks its thread for up to the services' deadline; start it from a thread that lives as
// long as the server, since the server is killed when that thread ends.
[[nodiscard]] std::expected<std::unique_ptr<RunningSidecar>, LocalRuntimeError> spawn_sidecar(
    const std::filesystem::path& folder, const LaunchPlan& plan, const std::string& loopback_key, StartCell& cell,
    std::shared_ptr<StopSignal> stop, const RuntimeServices& services);

// Host buffers summed, the largest device buffer and its device, from the collected figures.
ModelPlacement account_load(const LoadFigures& figures, const LaunchPlan& plan, std::uint64_t load_ms);

}  // namespace velto_core::llm::local_runtime
