// The local cleanup's wait for a ready server.
#include "velto_core/llm/local_runtime/local_cleanup.hpp"

#include <stop_token>

namespace velto_core::llm::local_runtime {

// Passes an empty stop token, so only dropping the task ends the wait early.
RuntimeTask<void> LocalCleanupRuntime::ensure_sidecar_ready(velto_base::async::Runtime& async) {
  auto task = ensure_ready(async, {});
  co_return co_await std::move(task);
}

std::expected<void, LocalRuntimeError> LocalCleanupRuntime::ensure_sidecar_ready(std::stop_token stop) {
  auto& async = runtime_->own_async();
  return async.block_on(ensure_ready(async, std::move(stop)));
}

// The endpoint itself is discarded; callers learn only whether the server is ready. With no trace
// id, the counted failure is logged with "-".
RuntimeTask<void> LocalCleanupRuntime::ensure_ready(velto_base::async::Runtime& async, std::stop_token stop) {
  auto waiting = guarded_wait_ready(async, *this, std::chrono::seconds(180), std::nullopt, std::move(stop));
  auto endpoint = co_await std::move(waiting);
  if (endpoint) co_return std::expected<void, LocalRuntimeError>{};
  count_local_runtime_failure(endpoint.error(), std::nullopt);
  co_return std::unexpected(endpoint.error());
}

RuntimeTask<SidecarEndpoint> guarded_wait_ready(velto_base::async::Runtime& async, LocalCleanupRuntime& runtime,
                                                std::chrono::nanoseconds limit, std::optional<std::string> trace_id,
                                                std::stop_token stop) {
  // Lives in this frame: a wait dropped before its end runs its check when the frame goes.
  SidecarWaitGuard guard(runtime, runtime.runtime().clock().monotonic() + limit, std::move(trace_id));
  // The guard's deadline was set from the same limit just before this wait, so a drop ahead of the
  // deadline is not counted.
  auto waiting = local_runtime_wait_ready(async, runtime.runtime_handle(), limit, runtime.plan(), ContextTier::Ctx4k, stop);
  auto result = co_await std::move(waiting);
  // A wait that ended by itself hands its error to the caller, which counts it, so the guard must
  // stand down. After a stop it stays armed, and its destructor decides by deadline and pending
  // start.
  if (!stop.stop_requested()) guard.disarm();
  co_return result;
}

}  // namespace velto_core::llm::local_runtime
