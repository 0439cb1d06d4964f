#pragma once
// For tests only: the watchdog tests' runtime, with a stage timer on a manual clock, and the
// watches they run. The watches' coroutines are compiled once in the support files rather than
// in every test body; a started watch is waited for on a thread of its own through block_on,
// which is compiled once, where spawning with a future would instantiate Asio's whole
// completion path.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/manual_timer.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::watchdog {

struct WatchFixture : ::testing::Test {
  WatchFixture();
  ~WatchFixture() override;

  // watch_blocking with this fixture's context and orphan counter, run to its end.
  Watched<Joined<int>> run_blocking_watch(WatchedStage stage, std::chrono::nanoseconds budget, std::string trace_id,
                                          BlockingTask<int> task);
  Watched<Joined<void>> run_blocking_watch(WatchedStage stage, std::chrono::nanoseconds budget, std::string trace_id,
                                           BlockingTask<void> task);
  // The same watch started on the runtime: the future holds its verdict once it has ended.
  std::future<Watched<Joined<void>>> start_blocking_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                          std::string trace_id, BlockingTask<void> task);

  // watch_async with this fixture's context, run to its end.
  Watched<std::string> run_async_watch(WatchedStage stage, std::chrono::nanoseconds budget, std::string trace_id,
                                       Task<std::string> task);
  // The same watch started on the runtime: the future holds its verdict once it has ended.
  std::future<Watched<int>> start_async_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                              std::string trace_id, Task<int> task);
  // A task that sleeps on a timer whose clock never moves; `destroyed` is set when its frame goes.
  Task<int> never_ending_task(std::shared_ptr<std::atomic<bool>> destroyed);

  Runtime rt;
  velto_base::clock::ManualClock clock;
  ManualStageTimer timer{clock};
  WatchContext ctx{&rt, &timer};
  OrphanCounter orphans = new_orphan_counter();

 private:
  velto_base::clock::ManualClock still_clock_;
  ManualStageTimer never_timer_{still_clock_};
};

}  // namespace velto_core::watchdog
