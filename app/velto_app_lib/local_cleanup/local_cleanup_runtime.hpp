#pragma once
// The local model server's cleanup runtime of the chosen model: its launch plan, its
// construction on first need in the service's slot, the cleanup stage's view of it, and its
// warm-up. The dictation run, the prewarm and the speed check resolve it here; the maintenance
// ticks unload its server through the service's runtime holder.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::llm::local_runtime {
class LocalCleanupRuntime;
struct ModelPlacement;
}  // namespace velto_core::llm::local_runtime

namespace velto_app_lib::local_cleanup {

struct LaunchConfig {
  local_rt::LaunchPlan plan;
  local_rt::BackendProbe probe;
};

// `caller_mode`: 0 for dictation cleanup (the 4k context tier), 2 for the meeting-notes check.
[[nodiscard]] std::expected<LaunchConfig, local_rt::LocalFailureKind> local_llm_launch_config(
    const LaunchConfigServices& services, const velto_core::llm::LocalModelEntry& entry, std::uint8_t caller_mode);

// The cleanup stage's local model over the runtime of the chosen model: a cleanup call carries
// the vocabulary of the current settings and the dictation's style as the prompt version.
class ServerCleanupModel final : public velto_core::cleanup::LocalCleanupModel {
 public:
  ServerCleanupModel(std::shared_ptr<local_rt::LocalCleanupRuntime> runtime, std::function<std::vector<std::string>()> terms);
  ~ServerCleanupModel() override;

  [[nodiscard]] velto_base::async::Task<std::expected<velto_core::cleanup::CleanupResponse, velto_core::cleanup::CleanupFailureKind>>
  cleanup_chat(std::string text, velto_core::cleanup::LocalCleanupRequest request,
               std::chrono::milliseconds budget) override;
  std::string status_model_id() override;
  std::optional<velto_core::trace::ModelPlacement> take_placement() override;
  const std::shared_ptr<local_rt::LocalCleanupRuntime>& runtime() const { return runtime_; }

 private:
  const std::shared_ptr<local_rt::LocalCleanupRuntime> runtime_;
  const std::function<std::vector<std::string>()> terms_;
};

// A server's load, as the traces record it.
velto_core::trace::ModelPlacement trace_placement(const local_rt::ModelPlacement& placement);

// Blocking (it may probe the backend): run it on the blocking pool or the caller's own thread.
[[nodiscard]] std::expected<std::shared_ptr<local_rt::LocalCleanupRuntime>, local_rt::LocalFailureKind>
ensure_local_cleanup_runtime(LocalCleanupService& service, const velto_core::llm::LocalModelEntry& entry);

// The dictation run's resolution (blocking): the runtime of the chosen model ready for the
// cleanup stage, or the model named `model_id` with the reason none could be had.
velto_core::cleanup::LocalCleanupReadiness resolve_local_cleanup_runtime_job(LocalCleanupService& service,
                                                                            const std::string& model_id);

// Blocking: resolves the runtime for the chosen model and waits until its server is ready.
void prewarm_local_cleanup(const std::shared_ptr<LocalCleanupService>& service);

// Unloads the server and lets go of the slot's runtime, so that the next cleanup builds a
// fresh one (a change of the cleanup size or the local profile, remove-all-data).
void stop_local_cleanup_runtime(LocalCleanupService& service);

}  // namespace velto_app_lib::local_cleanup
