/*
 * Ties a manual stage timer to the test's clock and hands both runtime and timer to the watches
 * through one context.
 */
#include "velto_core/pipeline_runner/stage_runtime_test_support.hpp"

#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::pipeline_runner::testing {

// ctx stores the addresses of rt and the timer, so both must stay declared before it.
StageRuntime::StageRuntime(velto_base::clock::ManualClock& clock)
    : timer(std::make_unique<watchdog::ManualStageTimer>(clock)), ctx{&rt, timer.get()} {}
StageRuntime::~StageRuntime() = default;

std::size_t StageRuntime::sleepers() { return timer->sleepers(); }
void StageRuntime::advance(std::chrono::nanoseconds by) { timer->advance(by); }

}  // namespace velto_core::pipeline_runner::testing
