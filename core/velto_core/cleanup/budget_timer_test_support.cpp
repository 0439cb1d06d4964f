/*
 * Forwards each call to a manual stage timer driven by the given clock, so waits end when a test
 * advances time.
 */
#include "velto_core/cleanup/budget_timer_test_support.hpp"

#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::cleanup::testing {

BudgetTimer::BudgetTimer(velto_base::clock::ManualClock& clock)
    : timer_(std::make_unique<watchdog::ManualStageTimer>(clock)) {}
// Defined here because destroying the unique_ptr needs the complete ManualStageTimer type, which
// the header only forward-declares.
BudgetTimer::~BudgetTimer() = default;
velto_base::async::Task<void> BudgetTimer::sleep(std::chrono::nanoseconds budget) { return timer_->sleep(budget); }
void BudgetTimer::advance(std::chrono::nanoseconds by) { timer_->advance(by); }
std::size_t BudgetTimer::sleepers() { return timer_->sleepers(); }

}  // namespace velto_core::cleanup::testing
