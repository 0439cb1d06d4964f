#pragma once
// For the cleanup's tests: the manual stage timer behind compiled calls, in a file of its own:
// its channel is costly to compile, in every test and beside the fixtures alike.
#include <chrono>
#include <cstddef>
#include <memory>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::watchdog {
class ManualStageTimer;
}

namespace velto_core::cleanup::testing {

class BudgetTimer final : public watchdog::StageTimer {
 public:
  explicit BudgetTimer(velto_base::clock::ManualClock& clock);
  ~BudgetTimer() override;
  velto_base::async::Task<void> sleep(std::chrono::nanoseconds budget) override;
  // Moves the clock on and wakes every sleeper whose budget has now passed.
  void advance(std::chrono::nanoseconds by);
  std::size_t sleepers();

 private:
  std::unique_ptr<watchdog::ManualStageTimer> timer_;
};

}  // namespace velto_core::cleanup::testing
