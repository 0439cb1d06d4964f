#pragma once
// For the stage tests' support files only: a runtime whose watches wait on a manual stage timer.
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>

#include "velto_base/async/runtime.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::watchdog {
class ManualStageTimer;
}

namespace velto_core::pipeline_runner::testing {

// The timer is built, torn down and moved on in stage_runtime_test_support.cpp alone: its
// channels instantiate much of Asio.
struct StageRuntime {
  explicit StageRuntime(velto_base::clock::ManualClock& clock);
  ~StageRuntime();

  // Waited for on a thread of its own: block_on is compiled once, where spawning with a
  // future would instantiate Asio's whole completion path in every caller.
  template <class T>
  std::future<T> spawn(velto_base::async::Task<T> task) {
    return std::async(std::launch::async, [this, task = std::move(task)]() mutable { return rt.block_on(std::move(task)); });
  }

  // How many watches wait on the timer, and moving it on.
  std::size_t sleepers();
  void advance(std::chrono::nanoseconds by);

  velto_base::async::Runtime rt{2, 4};
  std::unique_ptr<watchdog::ManualStageTimer> timer;
  watchdog::WatchContext ctx;
};

}  // namespace velto_core::pipeline_runner::testing
