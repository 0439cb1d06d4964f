/*
 * Reports and records the state of local cleanup: it builds the status from the shared supervisor
 * state and this object's own failure record, counts failures, and passes unload and placement
 * calls on to the runtime. Supervisor state is read under the shared mutex and the last failure
 * kind under a separate one, while the count is atomic. The wait guard feeds the same failure
 * count when a wait is given up too late.
 */
#include "velto_core/llm/local_runtime/local_cleanup.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

// Gives ["a", "b"] for two lines and [] for none.
std::string logs_text(const std::vector<std::string>& logs) {
  std::string out = "[";
  for (std::size_t i = 0; i < logs.size(); ++i) out += (i ? ", \"" : "\"") + logs[i] + "\"";
  return out + "]";
}

}  // namespace

LocalCleanupRuntime::LocalCleanupRuntime(BackendProbe probe, LaunchPlan plan, std::shared_ptr<LlmGateway> gateway,
                                         std::shared_ptr<LocalRuntime> runtime)
    : probe_(std::move(probe)), plan_(std::move(plan)), gateway_(std::move(gateway)), runtime_(std::move(runtime)) {}

void LocalCleanupRuntime::local_runtime_unload() { runtime_->local_runtime_unload(); }

LocalRuntimeStatus LocalCleanupRuntime::local_runtime_status() {
  LocalRuntimeStatus status;
  {
    // This lock is released at the end of the block, before last_failure_mutex_ is taken, so the
    // two are never held together here. The status is therefore put together in steps, not as one
    // snapshot.
    auto& shared = *runtime_->shared();
    velto_base::sync::LockGuard lock(shared.mutex);
    status.disabled_reason = shared.state.disabled_reason;
    status.phase = shared.state.phase;
    if (shared.state.running) {
      status.teardown = std::string(shared.state.running->teardown());
      status.in_job = shared.state.running->in_job();
    } else {
      status.teardown = "no active sidecar";
    }
  }
  status.model = plan_.alias;
  status.device = probe_.device;
  status.backend = probe_.backend;
  status.failures = failures_.load();
  velto_base::sync::LockGuard lock(last_failure_mutex_);
  status.last_failure = last_failure_;
  return status;
}

std::optional<ModelPlacement> LocalCleanupRuntime::local_runtime_take_placement() {
  return runtime_->local_runtime_take_placement();
}

void LocalCleanupRuntime::count_local_runtime_failure(const LocalRuntimeError& error,
                                                      const std::optional<std::string>& trace_id) {
  // The count goes up before the kind is stored, so a status read in between can show the new
  // count beside the previous kind.
  failures_.fetch_add(1);
  {
    velto_base::sync::LockGuard lock(last_failure_mutex_);
    last_failure_ = std::string(failure_kind_name(error.kind));
  }
  // The server's own lines can echo what was dictated, so they stay out of this warning.
  velto_base::logging::warn("velto_core::llm::local_runtime", "local cleanup runtime failure counted",
                {{"local_cleanup_failed", "true"},
                 {"reason", failure_kind_name(error.kind)},
                 {"llm_provider", "local"},
                 {"llm_model", plan_.alias},
                 {"backend", backend_name(probe_.backend)},
                 {"trace_id", trace_id.value_or("-")},
                 {"detail", error.message},
                 {"logs", fmt::format("[{} server lines, kept at trace level]", error.logs.size())}});
  // The full server lines appear only in this trace entry; the warning above carries just their
  // number.
  if (!error.logs.empty()) {
    velto_base::logging::trace("velto_core::llm::sidecar", "server output at the failure", {{"logs", logs_text(error.logs)}});
  }
}

// Counts a failure only when three things hold: the guard is still armed, the deadline has been
// reached, and a start is still pending. A wait dropped earlier is an ordinary change of mind and
// leaves no mark.
SidecarWaitGuard::~SidecarWaitGuard() {
  if (!armed_) return;
  if (runtime_.runtime().clock().monotonic() < deadline_) return;
  bool starting;
  {
    // The answer is copied out so that the shared mutex is free again before the failure is
    // counted, which logs and takes another mutex.
    auto& shared = *runtime_.runtime().shared();
    velto_base::sync::LockGuard lock(shared.mutex);
    starting = shared.state.pending_start != nullptr;
  }
  if (starting) {
    runtime_.count_local_runtime_failure(
        {"the dictation stopped waiting for the local model server to start", {}, LocalFailureKind::ReadyTimeout},
        trace_id_);
  }
}

}  // namespace velto_core::llm::local_runtime
