#pragma once
// The store stage: the dictation's history entry is inserted under the watchdog; whatever
// happens, the dictation's outcome stays as it is.
#include <chrono>
#include <memory>
#include <string>

#include "velto_core/history/trace_store.hpp"
#include "velto_core/pipeline_runner/store_outcome.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::pipeline_runner {

velto_base::async::Task<StoreStageOutcome> run_store_stage(watchdog::WatchContext ctx, history::HistoryEntry entry,
                                                           std::chrono::nanoseconds budget, std::string trace_id,
                                                           std::shared_ptr<history::TraceStore> store,
                                                           watchdog::OrphanCounter orphans);

}  // namespace velto_core::pipeline_runner
