#pragma once
// The stage watchdog: bounds how long a dictation waits for one stage. The blocking form
// gives up on a pool task it cannot stop and counts it as an orphan until it ends; the
// asynchronous form cancels its coroutine at expiry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_base/async/runtime.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::watchdog {

using velto_base::async::BlockingTask;
using velto_base::async::Joined;
using velto_base::async::Runtime;
using velto_base::async::Task;

enum class WatchedStage : std::uint8_t { Asr, Cleanup, Inject, StoreInsert, FastPathJoin, StreamFinalize };
std::string_view watched_stage_name(WatchedStage stage);

// Where watches get their deadlines: the real steady timer in the program, a timer driven by a
// manual clock in tests.
class StageTimer {
 public:
  virtual ~StageTimer() = default;
  // Completes once `budget` has passed; a zero budget completes at once.
  virtual Task<void> sleep(std::chrono::nanoseconds budget) = 0;
};

// The watch's verdict: the task's result, or that the budget ran out first.
struct Fired {};
template <class T>
using Watched = std::variant<T, Fired>;

template <class T>
bool fired(const Watched<T>& w) {
  return std::holds_alternative<Fired>(w);
}

std::uint64_t budget_ms(std::chrono::nanoseconds budget);
void log_blocking_expiry(WatchedStage stage, std::chrono::nanoseconds budget, std::string_view trace_id);
void log_async_expiry(WatchedStage stage, std::chrono::nanoseconds budget, std::string_view trace_id);

// Races `ended` against the budget: true when it finished first; at expiry it is cancelled and
// its frame destroyed. The race is compiled once here for every watch.
[[nodiscard]] Task<bool> ended_within(WatchContext ctx, std::chrono::nanoseconds budget, Task<void> ended);

// Runs `task` and keeps what it returns in `slot`.
template <class T>
Task<void> run_into(Task<T> task, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(task));
}

// The blocking watch itself, compiled once for every task: true when the task ended within the
// budget; otherwise it counts as an orphan until it ends. A zero budget fires unless the task
// already ended.
[[nodiscard]] Task<bool> ended_or_orphaned(WatchContext ctx, WatchedStage stage, std::chrono::nanoseconds budget,
                                           std::string trace_id, OrphanCounter counter,
                                           velto_base::async::BlockingEnd end);

template <class T>
[[nodiscard]] Task<Watched<Joined<T>>> watch_blocking(WatchContext ctx, WatchedStage stage, std::chrono::nanoseconds budget,
                                                      std::string trace_id, OrphanCounter counter, BlockingTask<T> task) {
  auto watching = ended_or_orphaned(ctx, stage, budget, std::move(trace_id), std::move(counter), task.end());
  Watched<Joined<T>> out{Fired{}};
  if (co_await std::move(watching)) out.template emplace<0>(task.take());
  co_return out;
}

// The task is a coroutine; at expiry it is cancelled and its frame destroyed.
template <class T>
Task<Watched<T>> watch_async(WatchContext ctx, WatchedStage stage, std::chrono::nanoseconds budget,
                             std::string trace_id, Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  auto running = run_into<T>(std::move(task), slot);
  auto race = ended_within(ctx, budget, std::move(running));
  if (co_await std::move(race)) co_return Watched<T>(std::move(**slot));
  log_async_expiry(stage, budget, trace_id);
  co_return Watched<T>(Fired{});
}

}  // namespace velto_core::watchdog
