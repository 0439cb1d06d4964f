/*
 * Inserts one history entry on the blocking pool and waits for it no longer than the budget. A
 * panicked task and an error from the store are both logged and returned as a failure value, while
 * a timeout has its own outcome.
 */
#include "velto_core/pipeline_runner/store.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {

velto_base::async::Task<StoreStageOutcome> run_store_stage(watchdog::WatchContext ctx, history::HistoryEntry entry,
                                                           std::chrono::nanoseconds budget, std::string trace_id,
                                                           std::shared_ptr<history::TraceStore> store,
                                                           watchdog::OrphanCounter orphans) {
  using Inserted = history::StoreResult<void>;
  // The lambda shares ownership of the store and owns the entry, so an insert that outlasts the
  // watch still has both.
  auto task = ctx.runtime->spawn_blocking(
      [store, entry = std::move(entry)]() mutable -> Inserted { return store->insert(std::move(entry)); });
  auto insert_watch = watchdog::watch_blocking<Inserted>(ctx, watchdog::WatchedStage::StoreInsert, budget, trace_id,
                                                             std::move(orphans), std::move(task));
  auto watched = co_await std::move(insert_watch);
  // The insert may still complete later, so a timeout does not prove that the entry is absent from
  // the history.
  if (watchdog::fired(watched)) co_return StoreTimedOut{};
  auto& joined = std::get<0>(watched);
  std::string reason;
  std::string in_words;
  // The outer layer is the task, the inner one the store's answer. A panicked task has no store
  // error to ask, so a default one supplies the user's wording.
  if (!joined) {
    reason = "insert task panicked: " + joined.error();
    in_words = history::TraceStoreError{}.in_words();
  } else if (!*joined) {
    reason = joined->error().text();
    in_words = joined->error().in_words();
  } else {
    co_return StoreStored{};
  }
  // Logged before the return, which moves reason away.
  velto_base::logging::warn("velto_core::pipeline_runner",
                            "trace store insert failed; dictation text not persisted to history (fail-open, "
                            "docs/rules/architecture.md A-Failure -- the trace and resolved injection outcome are "
                            "unaffected)",
                            {{"trace_id", trace_id}, {"reason", reason}});
  co_return StoreFailed{std::move(reason), std::move(in_words)};
}

}  // namespace velto_core::pipeline_runner
