#pragma once
// For the dictation run's support files only: the finish stage under its watch and delivery
// under the inject watch, each a coroutine in a file of its own so that each file stays cheap.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/async/task.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/types.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::cleanup {
class CleanupBackend;
}
namespace velto_core::inject {
class TextInjector;
}

namespace velto_core::pipeline_runner::testing {

// The finish stage under the cleanup watch; when the watch fires, the preserved transcript.
velto_base::async::Task<FinishedDictation> finish_under_watch(
    watchdog::WatchContext ctx, RunHeader header, std::uint64_t audio_ms, std::chrono::milliseconds budget,
    std::optional<normalize::NormalizeOutput> precomputed, AsrStageOutcome outcome,
    std::optional<PreservedTranscript> preserved, std::optional<EngineDescriptor> descriptor,
    std::shared_ptr<const cleanup::CleanupBackend> backend, std::shared_ptr<const normalize::NormalizeOptions> options);

velto_base::async::Task<InjectionResult> deliver_under_watch(watchdog::WatchContext ctx,
                                                             std::shared_ptr<inject::TextInjector> injector,
                                                             std::string text, std::string trace_id,
                                                             watchdog::OrphanCounter orphans,
                                                             const velto_base::clock::Clock& clock);

}  // namespace velto_core::pipeline_runner::testing
