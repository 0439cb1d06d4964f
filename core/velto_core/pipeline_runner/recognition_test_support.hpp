#pragma once
// For the recognition stage's tests: a runtime under a manual timer and a segmentation consumer
// over a two-word fake engine. The runtime, the timer and the stage's coroutine are compiled in
// recognition_test_support.cpp alone: Asio's templates are costly to compile in every file.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/clock/clock.hpp"
#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_core/dictation/reaper.hpp"
#include "velto_core/pipeline_runner/live_consumer.hpp"
#include "velto_core/pipeline_runner/recognition_inputs.hpp"
#include "velto_core/pipeline_runner/stage_handoff.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

struct StageRuntime;

struct Recognition : ::testing::Test {
  Recognition();
  ~Recognition() override;

  velto_base::clock::ManualClock clock;
  watchdog::OrphanCounter orphans = watchdog::new_orphan_counter();
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<asr::AsrLifecycle> lifecycle =
      segmentation::testing::word_lifecycle({{10, "hello"}, {20, "world"}}, calls);
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  SegmentationConsumer start(velto_base::thread::Receiver<std::vector<float>> rx);
  AsrStageInputs inputs(std::string expected, std::uint64_t audio_ms);
  // The stage to its end, or started on the runtime for a test that moves time meanwhile.
  AsrStageOutcome run(LiveAsrConsumer c, AsrStageInputs in);
  std::future<AsrStageOutcome> spawn(LiveAsrConsumer c, AsrStageInputs in);
  // The stage timer: how many watches wait on it, and moving it on.
  std::size_t timer_sleepers();
  void advance_timer(std::chrono::nanoseconds by);
  // Reaps on the runtime's blocking pool; the answer is waited for on get().
  std::future<std::string> reap(dictation::DiscardedConsumer c);

 private:
  std::unique_ptr<StageRuntime> runtime_;
};

asr::NemotronFeedHandle feed_handle(asr::LiveFeedResult result, std::function<void()> before = {});

}  // namespace velto_core::pipeline_runner::testing
