/*
 * Takes the store stage through its three outcomes with one store whose insert can fail or block:
 * stored, failed with a logged reason, and timed out. The entry, the store and the orphan counter
 * are shared by all the steps, so their order matters.
 */
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::Runner;

// A store whose insert waits for the test, or fails.
class GatedStore final : public history::MemoryTraceStore {
 public:
  std::shared_future<void> gate;
  bool fail = false;
  history::StoreResult<void> insert(history::HistoryEntry e) override {
    // A default-made future has no state and must not be waited on, so an unset gate lets the
    // insert straight through.
    if (gate.valid()) gate.wait();
    if (fail) return std::unexpected(history::TraceStoreError::operation("disk full"));
    return MemoryTraceStore::insert(std::move(e));
  }
};

TEST_F(Runner, StoreStageIsFailOpenAndBounded) {
  velto_base::logging::CaptureSink logs;
  auto orphans = watchdog::new_orphan_counter();
  auto store = std::make_shared<GatedStore>();
  history::HistoryEntry e{finish(transcribed("hello")).trace, "hello", "hello", 5};

  EXPECT_TRUE(std::holds_alternative<StoreStored>(run_store(e, 5s, "trace-1", store, orphans)));

  store->fail = true;
  auto failed = run_store(e, 5s, "trace-1", store, orphans);
  EXPECT_EQ(std::get<StoreFailed>(failed).reason, "trace store operation failed: disk full");
  EXPECT_EQ(logs.find("trace store insert failed; dictation text not persisted to history (fail-open, "
                      "docs/rules/architecture.md A-Failure -- the trace and resolved injection outcome are unaffected)")
                .size(),
            1u);

  store->fail = false;
  std::promise<void> release;
  // Set before the spawn, because the insert reads the gate on another thread without a lock.
  store->gate = release.get_future().share();
  e.trace.trace_id = "late";
  auto fut = spawn_store(e, 5s, "late", store, orphans);
  while (timer_sleepers() == 0) std::this_thread::sleep_for(1ms);
  // The loop above waits for a timer sleeper, so the jump meets a watch that is already waiting.
  advance_timer(5s);
  EXPECT_TRUE(std::holds_alternative<StoreTimedOut>(fut.get()));
  // The insert still hangs on the gate, so the abandoned task counts as one orphan.
  EXPECT_EQ(orphans->load(), 1u);
  release.set_value();
  for (int i = 0; i < 10000 && orphans->load() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(orphans->load(), 0u);
  // A timeout does not cancel the insert: once released, it still writes the entry.
  EXPECT_TRUE(*store->get("late"));
}

}  // namespace
}  // namespace velto_core::pipeline_runner
