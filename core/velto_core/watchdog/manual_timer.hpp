#pragma once
// A stage timer driven by a manual clock, so tests decide when a budget runs out. Its bodies
// (a coroutine and Asio's channel) are compiled once, in manual_timer_test_support.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watchdog.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::watchdog {

class ManualStageTimer final : public StageTimer {
 public:
  explicit ManualStageTimer(velto_base::clock::ManualClock& clock) : clock_(clock) {}

  Task<void> sleep(std::chrono::nanoseconds budget) override;

  // Moves the clock on and wakes every sleeper whose budget has now passed.
  void advance(std::chrono::nanoseconds by);
  std::size_t sleepers();

 private:
  struct Waiter;
  void check();

  velto_base::clock::ManualClock& clock_;
  velto_base::sync::Mutex mu_;
  std::vector<std::shared_ptr<Waiter>> waiters_ VELTO_GUARDED_BY(mu_);
};

}  // namespace velto_core::watchdog
