#pragma once
// For the stage tests' support files only: a runtime whose watches wait on a manual stage timer.
#include <future>

#include "velto_base/async/runtime.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::pipeline_runner::testing {

struct StageRuntime {
  explicit StageRuntime(velto_base::clock::ManualClock& clock) : timer(clock) {}

  // Waited for on a thread of its own: block_on is compiled once, where spawning with a
  // future would instantiate Asio's whole completion path in every caller.
  template <class T>
  std::future<T> spawn(velto_base::async::Task<T> task) {
    return std::async(std::launch::async, [this, task = std::move(task)]() mutable { return rt.block_on(std::move(task)); });
  }

  velto_base::async::Runtime rt{2, 4};
  watchdog::ManualStageTimer timer;
  watchdog::WatchContext ctx{&rt, &timer};
};

}  // namespace velto_core::pipeline_runner::testing
