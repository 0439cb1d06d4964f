// The runner fixture's store stage, apart from its finish stage: each compiles in a file of its own.
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"
#include "velto_core/pipeline_runner/stage_runtime_test_support.hpp"
#include "velto_core/pipeline_runner/store.hpp"

namespace velto_core::pipeline_runner::testing {

// Blocks the calling thread until the stage ends, so it suits inserts that finish by themselves; a
// test that has to move the timer meanwhile needs spawn_store.
StoreStageOutcome Runner::run_store(history::HistoryEntry e, std::chrono::nanoseconds budget, std::string trace_id,
                                    std::shared_ptr<history::TraceStore> store, watchdog::OrphanCounter orphans) {
  return runtime_->rt.block_on(
      run_store_stage(runtime_->ctx, std::move(e), budget, std::move(trace_id), std::move(store), std::move(orphans)));
}

// The stage runs on a thread of its own. The future comes from std::async, so destroying it waits
// for the stage: a test must let the insert finish or the watch fire first.
std::future<StoreStageOutcome> Runner::spawn_store(history::HistoryEntry e, std::chrono::nanoseconds budget,
                                                   std::string trace_id, std::shared_ptr<history::TraceStore> store,
                                                   watchdog::OrphanCounter orphans) {
  return runtime_->spawn(
      run_store_stage(runtime_->ctx, std::move(e), budget, std::move(trace_id), std::move(store), std::move(orphans)));
}

// Wait for this to be nonzero before advancing, or time may move before the watch is in place.
std::size_t Runner::timer_sleepers() { return runtime_->sleepers(); }
void Runner::advance_timer(std::chrono::nanoseconds by) { runtime_->advance(by); }

}  // namespace velto_core::pipeline_runner::testing
