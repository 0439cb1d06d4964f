#pragma once
// Warming for a dictation while the user still speaks: the speech engine is loaded on the
// blocking pool and, when local cleanup will be wanted, the local cleanup runtime is resolved
// and its model server started. Both fail open: a failed prewarm only logs, and the dictation
// run tries again on its own path. Also the lazy construction of the local cleanup runtime,
// which the dictation run and the speed check use as well.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/dictation/engine_kind.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::llm::local_runtime {
class LocalCleanupRuntime;
struct LocalRuntimeStatus;
}  // namespace velto_core::llm::local_runtime

namespace velto_app_lib::dictation {

namespace local_rt = velto_core::llm::local_runtime;

struct LaunchConfig {
  local_rt::LaunchPlan plan;
  local_rt::BackendProbe probe;
};

// `caller_mode`: 0 for dictation cleanup (the 4k context tier), 2 for the meeting-notes check.
[[nodiscard]] std::expected<LaunchConfig, local_rt::LocalFailureKind> local_llm_launch_config(
    const local_cleanup::LaunchConfigServices& services, const velto_core::llm::LocalModelEntry& entry, std::uint8_t caller_mode);

// The one runtime object of the chosen local cleanup model: the cleanup stage calls it through
// its interface; prewarm warms it, and the maintenance ticks unload its server through the
// shared holder.
class LocalCleanupRuntime final : public velto_core::cleanup::LocalCleanupRuntime {
 public:
  LocalCleanupRuntime(local_rt::BackendProbe probe, local_rt::LaunchPlan plan,
                      std::shared_ptr<velto_core::llm::LlmGateway> gateway, std::shared_ptr<local_rt::LocalRuntime> runtime,
                      std::function<std::vector<std::string>()> terms);
  ~LocalCleanupRuntime() override;

  // Blocking: brings the server up and waits until it is ready.
  [[nodiscard]] std::expected<void, local_rt::LocalRuntimeError> local_runtime_warm();
  [[nodiscard]] velto_base::async::Task<std::expected<velto_core::cleanup::CleanupResponse, velto_core::cleanup::CleanupFailureKind>>
  cleanup_chat(std::string text, velto_core::cleanup::LocalCleanupRequest request,
               std::chrono::milliseconds budget) override;
  void local_runtime_unload();
  local_rt::LocalRuntimeStatus local_runtime_status();
  std::string status_model_id() override;
  std::optional<velto_core::trace::ModelPlacement> take_placement() override;

  const local_rt::LaunchPlan& plan() const;

 private:
  // Held by pointer so that users of this header do not compile the server supervisor's.
  std::unique_ptr<local_rt::LocalCleanupRuntime> runtime_;
  const std::function<std::vector<std::string>()> terms_;
};

// Blocking (it may probe the backend): run it on the blocking pool or the caller's own thread.
[[nodiscard]] std::expected<std::shared_ptr<LocalCleanupRuntime>, local_rt::LocalFailureKind>
ensure_local_cleanup_runtime(local_cleanup::LocalCleanupService& service, const velto_core::llm::LocalModelEntry& entry);

// The dictation run's resolution (blocking): the runtime of the chosen model ready for the
// cleanup stage, or the model named `model_id` with the reason none could be had.
velto_core::cleanup::LocalCleanupReadiness resolve_local_cleanup_runtime_job(local_cleanup::LocalCleanupService& service,
                                                                            const std::string& model_id);

// Blocking: resolves the runtime for the chosen model and waits until its server is ready.
void prewarm_local_cleanup(const std::shared_ptr<local_cleanup::LocalCleanupService>& service);

// Loads the model unless a later prewarm or a standalone claim moved the generation on; always
// lowers the lifecycle's in-flight count, which the caller raised for it.
void asr_prewarm_job(const std::string& model_id, const std::shared_ptr<velto_core::asr::AsrLifecycle>& lifecycle,
                     std::uint64_t generation);

}  // namespace velto_app_lib::dictation
