#pragma once
// What the dictation pipeline, the cleanup prewarm and the speed check hold when cleanup runs
// on the local model server: one launch plan bound to the run's supervisor and the gateway,
// with this object's failure count.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {

struct LocalCleanupRequest {
  std::vector<std::string> terms;
  std::optional<std::string> extra_instructions;
  std::optional<std::string> trace_id;
  std::uint64_t timeout_ms = 0;
  std::uint8_t prompt_version = 0;
};

struct LocalRuntimeStatus {
  std::string model;
  std::optional<std::string> device;
  std::optional<std::string> disabled_reason;
  std::string teardown;
  bool in_job = false;
  std::uint64_t failures = 0;
  std::optional<std::string> last_failure;
  SupervisorPhase phase = SupervisorPhase::Idle;
  LocalBackend backend = LocalBackend::Cpu;
};

class LocalCleanupRuntime {
 public:
  LocalCleanupRuntime(BackendProbe probe, LaunchPlan plan, std::shared_ptr<LlmGateway> gateway,
                      std::shared_ptr<LocalRuntime> runtime);

  // Waits up to 180 s for a ready server. The object must outlive the task.
  [[nodiscard]] RuntimeTask<void> ensure_sidecar_ready(velto_base::async::Runtime& async);
  // The cleaned text (not empty after trimming) or the counted failure. The object must outlive
  // the task; a task dropped before its end abandons the request.
  [[nodiscard]] RuntimeTask<LlmResponse> sidecar_chat(velto_base::async::Runtime& async, std::string text,
                                                      LocalCleanupRequest request);
  // The same two for a thread outside any asynchronous runtime: they block it.
  [[nodiscard]] std::expected<void, LocalRuntimeError> ensure_sidecar_ready(std::stop_token stop = {});
  [[nodiscard]] std::expected<LlmResponse, LocalRuntimeError> sidecar_chat(std::string_view text,
                                                                           const LocalCleanupRequest& request,
                                                                           std::stop_token stop = {});
  void local_runtime_unload();
  LocalRuntimeStatus local_runtime_status();
  std::optional<ModelPlacement> local_runtime_take_placement();
  void count_local_runtime_failure(const LocalRuntimeError& error, const std::optional<std::string>& trace_id);

  const LaunchPlan& plan() const { return plan_; }
  LocalRuntime& runtime() { return *runtime_; }
  const std::shared_ptr<LocalRuntime>& runtime_handle() const { return runtime_; }

 private:
  RuntimeTask<void> ensure_ready(velto_base::async::Runtime& async, std::stop_token stop);
  RuntimeTask<LlmResponse> chat(velto_base::async::Runtime& async, std::string text, LocalCleanupRequest request,
                                std::stop_token stop);

  const BackendProbe probe_;
  const LaunchPlan plan_;
  const std::shared_ptr<LlmGateway> gateway_;
  const std::shared_ptr<LocalRuntime> runtime_;
  std::atomic<std::uint64_t> failures_{0};
  velto_base::sync::Mutex last_failure_mutex_;
  std::optional<std::string> last_failure_ VELTO_GUARDED_BY(last_failure_mutex_);
};

// Counts a failure when a dictation gives up waiting at or after its deadline while a start is
// still in flight.
class SidecarWaitGuard {
 public:
  SidecarWaitGuard(LocalCleanupRuntime& runtime, velto_base::clock::MonoTime deadline, std::optional<std::string> trace_id)
      : runtime_(runtime), deadline_(deadline), trace_id_(std::move(trace_id)) {}
  ~SidecarWaitGuard();
  SidecarWaitGuard(const SidecarWaitGuard&) = delete;
  SidecarWaitGuard& operator=(const SidecarWaitGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  LocalCleanupRuntime& runtime_;
  velto_base::clock::MonoTime deadline_;
  std::optional<std::string> trace_id_;
  bool armed_ = true;
};

// A readiness wait at the 4k tier under a guard. A wait dropped before its end, or one that
// `stop` ends early, leaves the guard armed.
[[nodiscard]] RuntimeTask<SidecarEndpoint> guarded_wait_ready(velto_base::async::Runtime& async,
                                                              LocalCleanupRuntime& runtime,
                                                              std::chrono::nanoseconds limit,
                                                              std::optional<std::string> trace_id,
                                                              std::stop_token stop = {});

}  // namespace velto_core::llm::local_runtime
