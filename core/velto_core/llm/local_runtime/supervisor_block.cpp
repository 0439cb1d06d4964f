// The readiness wait for a thread outside any asynchronous runtime, apart from the coroutines
// so that blocking on one is compiled alone.
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_core::llm::local_runtime {

std::expected<SidecarEndpoint, LocalRuntimeError> local_runtime_wait_ready(LocalRuntime& runtime,
                                                                           std::chrono::nanoseconds limit,
                                                                           const LaunchPlan& plan, ContextTier tier,
                                                                           std::stop_token stop) {
  auto& async = runtime.own_async();
  // The caller holds the handle for the whole wait: a pointer that does not own it will do.
  std::shared_ptr<LocalRuntime> handle(std::shared_ptr<void>(), &runtime);
  return async.block_on(local_runtime_wait_ready(async, std::move(handle), limit, plan, tier, std::move(stop)));
}

}  // namespace velto_core::llm::local_runtime
