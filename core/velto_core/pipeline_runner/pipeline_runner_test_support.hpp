#pragma once
// For the finish and store stages' tests: a cleanup with a fixed answer, a dictation's header
// and recognition outcome, and the stages run to their end. The runtime and the stage timer
// are built in pipeline_runner_test_support.cpp alone: Asio's templates are costly to compile
// in every file.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velto_base/clock/clock.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/stage_handoff.hpp"
#include "velto_core/pipeline_runner/store_outcome.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::pipeline_runner::testing {

struct StageRuntime;

// Hands back a fixed outcome; the text of the input when none is set.
class FixedBackend final : public cleanup::CleanupBackend {
 public:
  std::optional<cleanup::CleanupOutcome> outcome;
  mutable int calls = 0;
  velto_base::async::Task<cleanup::CleanupOutcome> clean(cleanup::CleanupInput in) const override;
  bool asks_a_model() const override { return true; }
};

EngineDescriptor descriptor();

struct Runner : ::testing::Test {
  Runner();
  ~Runner() override;

  velto_base::clock::ManualClock clock;
  RunHeader header();
  std::shared_ptr<FixedBackend> backend = std::make_shared<FixedBackend>();
  std::shared_ptr<const normalize::NormalizeOptions> options = std::make_shared<normalize::NormalizeOptions>();

  FinishedDictation finish(AsrStageOutcome o, std::optional<normalize::NormalizeOutput> pre = std::nullopt);
  AsrStageOutcome transcribed(std::string text);

  // The store stage under the manual stage timer: to its end, or started for a test that
  // moves the timer meanwhile.
  StoreStageOutcome run_store(history::HistoryEntry e, std::chrono::nanoseconds budget, std::string trace_id,
                              std::shared_ptr<history::TraceStore> store, watchdog::OrphanCounter orphans);
  std::future<StoreStageOutcome> spawn_store(history::HistoryEntry e, std::chrono::nanoseconds budget,
                                             std::string trace_id, std::shared_ptr<history::TraceStore> store,
                                             watchdog::OrphanCounter orphans);
  std::size_t timer_sleepers();
  void advance_timer(std::chrono::nanoseconds by);

 private:
  std::unique_ptr<StageRuntime> runtime_;
};

}  // namespace velto_core::pipeline_runner::testing
