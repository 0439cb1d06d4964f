/*
 * Decides when a blocking stage has outlived its budget, keeps count of the tasks left running,
 * and logs the expiry. A watch races the task's end against the budget; if the budget wins, the
 * shared counter goes up and a detached coroutine takes it down once the task ends. Watches and
 * reapers can touch the counter at the same time, so it changes only through atomic operations.
 */
#include "velto_core/watchdog/watchdog.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::watchdog {

namespace {
constexpr std::string_view kTarget = "velto_core::watchdog";

void log_expiry(std::string_view message, WatchedStage stage, std::chrono::nanoseconds budget,
                std::string_view trace_id) {
  velto_base::logging::warn(kTarget, message,
                            {{"trace_id", trace_id},
                             {"stage", watched_stage_name(stage)},
                             {"budget_ms", budget_ms(budget)},
                             {"watchdog_fired", true}});
}
}  // namespace

std::string_view watched_stage_name(WatchedStage stage) {
  switch (stage) {
    case WatchedStage::Asr: return "asr";
    case WatchedStage::Cleanup: return "cleanup";
    case WatchedStage::Inject: return "inject";
    case WatchedStage::StoreInsert: return "store_insert";
    case WatchedStage::FastPathJoin: return "fast_path_join";
    case WatchedStage::StreamFinalize: return "stream_finalize";
  }
  return "asr";
}

void saturating_decrement(std::atomic<std::uint64_t>& counter) {
  std::uint64_t v = counter.load();
  // A failed exchange reloads v, so the zero check runs again on the fresh value and two racing
  // decrements of 1 end at 0 instead of wrapping.
  while (v != 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
}

namespace {
Task<void> reap_orphan(velto_base::async::BlockingEnd end, OrphanCounter counter) {
  auto waiting = end.wait();
  co_await std::move(waiting);
  saturating_decrement(*counter);
}
}  // namespace

Task<bool> ended_or_orphaned(WatchContext ctx, WatchedStage stage, std::chrono::nanoseconds budget,
                             std::string trace_id, OrphanCounter counter, velto_base::async::BlockingEnd end) {
  // Without a positive budget the race is entered only for a task that has already finished;
  // otherwise the watch expires without sleeping on the timer.
  if (budget > std::chrono::nanoseconds::zero() || end.finished()) {
    auto ending = end.wait();
    auto race = ended_within(ctx, budget, std::move(ending));
    if (co_await std::move(race)) co_return true;
  }
  // Counted before the reaper starts: a task ending at once could otherwise be subtracted first,
  // which does nothing at zero, and the later increment would stay for good.
  counter->fetch_add(1);
  ctx.runtime->detach(reap_orphan(std::move(end), counter));
  log_blocking_expiry(stage, budget, trace_id);
  co_return false;
}

std::uint64_t budget_ms(std::chrono::nanoseconds budget) {
  // A negative budget would turn into a huge unsigned number, so it reads as 0.
  if (budget <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
}

void log_blocking_expiry(WatchedStage stage, std::chrono::nanoseconds budget, std::string_view trace_id) {
  log_expiry(
      "stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an orphan "
      "(docs/rules/architecture.md A-Threads)",
      stage, budget, trace_id);
}

void log_async_expiry(WatchedStage stage, std::chrono::nanoseconds budget, std::string_view trace_id) {
  log_expiry(
      "stage watchdog fired (a plain async future is genuinely cancelled on drop; a sidecar start it was waiting on "
      "counts itself, docs/rules/architecture.md A-Threads)",
      stage, budget, trace_id);
}

}  // namespace velto_core::watchdog
