/*
 * Runs the finish stage under the cleanup watch and returns its dictation, or one rebuilt from the
 * preserved transcript when the watch fires.
 */
#include <algorithm>
#include <cstdint>
#include <utility>

#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/testing/dictation_stages.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::pipeline_runner::testing {

// The outcome and the precomputed normalisation move into the stage and cannot be had back after a
// timeout. That is why the preserved transcript and the descriptor come as separate arguments.
velto_base::async::Task<FinishedDictation> finish_under_watch(
    watchdog::WatchContext ctx, RunHeader header, std::uint64_t audio_ms, std::chrono::milliseconds budget,
    std::optional<normalize::NormalizeOutput> precomputed, AsrStageOutcome outcome,
    std::optional<PreservedTranscript> preserved, std::optional<EngineDescriptor> descriptor,
    std::shared_ptr<const cleanup::CleanupBackend> backend, std::shared_ptr<const normalize::NormalizeOptions> options) {
  auto finish_watch = watchdog::watch_async<FinishedDictation>(
      ctx, watchdog::WatchedStage::Cleanup, budget, header.trace_id,
      finish_stage(header, std::move(precomputed), std::move(outcome), std::move(backend), std::move(options)));
  auto watched = co_await std::move(finish_watch);
  if (!watchdog::fired(watched)) co_return std::move(std::get<0>(watched));
  // The log wants whole seconds and at least 1: 2500 ms gives 2, while 800 ms would give 0 and is
  // raised to 1.
  co_return cleanup_watchdog_outcome(header, audio_ms,
                                     std::max<std::uint64_t>(1, static_cast<std::uint64_t>(budget.count() / 1000)),
                                     std::move(preserved), std::move(descriptor));
}

}  // namespace velto_core::pipeline_runner::testing
