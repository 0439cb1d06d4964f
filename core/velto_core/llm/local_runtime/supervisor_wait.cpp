/*
 * Waits in a coroutine for a ready server or a final error, keeping the blocking work off the
 * executor's thread. Each turn of the loop asks the runtime where it stands: ready and failed end
 * the wait, a start in progress is awaited on the blocking pool, and a replacement is drained
 * there before the loop asks again. Deadlines follow the clock in the shared services, while the
 * polling timer runs on real time.
 */
#include "velto_core/llm/local_runtime/supervisor.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace velto_core::llm::local_runtime {
namespace {

LocalRuntimeError readiness_wait_failed(const std::string& why) {
  return {fmt::format("the local model server readiness wait failed: {}", why), {}, LocalFailureKind::SpawnFailed};
}

RuntimeTask<SidecarEndpoint> wait_ready(velto_base::async::Runtime& async, LocalRuntime& runtime,
                                        std::chrono::nanoseconds limit, LaunchPlan plan, ContextTier tier,
                                        std::stop_token stop) {
  // The frame and the blocking jobs each hold a reference to the shared state, so a drain that
  // outlives this wait still has its data. The clock reference below depends on it too.
  const std::shared_ptr<RuntimeShared> shared = runtime.shared();
  const auto& clock = *shared->services.clock;
  // Set once, before the loop, so draining and starting share one limit: if 20 s of 60 s go on a
  // drain, the start gets the remaining 40 s.
  const auto deadline = clock.monotonic() + limit;
  // The tier argument takes precedence over the one already in the plan.
  plan.ctx_tier = tier;
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  while (true) {
    const auto now = clock.monotonic();
    // Clamped at zero, so a deadline that has passed does not become a negative wait.
    const auto remaining = now < deadline ? deadline - now : std::chrono::nanoseconds(0);
    auto outcome = runtime.restart_sidecar_if_needed(plan);
    if (auto* ready = std::get_if<ensure::Ready>(&outcome)) co_return ready->endpoint;
    if (auto* failed = std::get_if<ensure::Failed>(&outcome)) co_return std::unexpected(failed->error);
    if (auto* starting = std::get_if<ensure::Starting>(&outcome)) {
      // The blocking wait gets only the time left, so the whole wait ends within `limit`.
      auto waiting = async.spawn_blocking(
          [cell = starting->cell, remaining, shared] { return cell->wait(remaining, *shared->services.clock); });
      auto joining = waiting.wait();
      auto joined = co_await std::move(joining);
      // There are two layers of failure: this one means the blocking job itself did not complete,
      // while the variant inside holds either the endpoint or the start's own error.
      if (!joined) co_return std::unexpected(readiness_wait_failed(joined.error()));
      if (auto* endpoint = std::get_if<SidecarEndpoint>(&*joined)) co_return std::move(*endpoint);
      co_return std::unexpected(std::get<LocalRuntimeError>(std::move(*joined)));
    }
    // Replacing: the drain races the time left on the runtime's clock; a drain that outlasts it
    // goes on alone on the blocking pool.
    auto drain = async.spawn_blocking([shared] { drain_retired(*shared); });
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!drain.finished()) {
      const auto at = clock.monotonic();
      // A stop request ends the wait with the same error as a passed deadline. The drain is not
      // cancelled in either case.
      if (at >= deadline || stop.stop_requested()) {
        co_return std::unexpected(LocalRuntimeError{
            fmt::format("the local model server was still being replaced after {} ms", limit_ms), {},
            LocalFailureKind::ReadyTimeout});
      }
      // Pauses last at most 10 ms and shrink near the deadline. The short tick also makes the loop
      // reread the services' clock, which may move independently of the timer.
      tick.expires_after(std::min<std::chrono::nanoseconds>(deadline - at, std::chrono::milliseconds(10)));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace

RuntimeTask<SidecarEndpoint> local_runtime_wait_ready(velto_base::async::Runtime& async,
                                                      std::shared_ptr<LocalRuntime> runtime,
                                                      std::chrono::nanoseconds limit, LaunchPlan plan,
                                                      ContextTier tier, std::stop_token stop) {
  // The handle stays alive in this frame for as long as the wait runs.
  auto waiting = wait_ready(async, *runtime, limit, std::move(plan), tier, std::move(stop));
  co_return co_await std::move(waiting);
}

velto_base::async::Task<void> await_retired_drain(velto_base::async::Runtime& async,
                                                  std::shared_ptr<RuntimeShared> shared) {
  auto drain = async.spawn_blocking([shared] { drain_retired(*shared); });
  // The result is dropped, so the caller learns that the drain has ended but not whether the job
  // failed.
  auto joining = drain.wait();
  (void)co_await std::move(joining);
}

}  // namespace velto_core::llm::local_runtime
