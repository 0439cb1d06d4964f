#pragma once
// For the recognition stage's tests: a runtime under a manual timer and a segmentation consumer
// over a two-word fake engine.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/segmentation/test_support.hpp"
#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::pipeline_runner::testing {

struct Recognition : ::testing::Test {
  // Built in recognition_test.cpp alone: the runtime and the stage's coroutine are costly to
  // compile in every file.
  Recognition();
  ~Recognition() override;

  velto_base::async::Runtime rt{2, 4};
  velto_base::clock::ManualClock clock;
  watchdog::ManualStageTimer timer{clock};
  watchdog::WatchContext ctx{&rt, &timer};
  watchdog::OrphanCounter orphans = watchdog::new_orphan_counter();
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<asr::AsrLifecycle> lifecycle =
      segmentation::testing::word_lifecycle({{10, "hello"}, {20, "world"}}, calls);
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  SegmentationConsumer start(velto_base::thread::Receiver<std::vector<float>> rx);
  AsrStageInputs inputs(std::string expected, std::uint64_t audio_ms);
  AsrStageOutcome run(LiveAsrConsumer c, AsrStageInputs in);
};

inline asr::NemotronFeedHandle feed_handle(asr::LiveFeedResult result, std::function<void()> before = {}) {
  auto r = std::make_shared<asr::LiveFeedResult>(std::move(result));
  auto w = velto_base::thread::Worker<asr::LiveFeedResult>::spawn(
      "velto-nemotron-feed", [r, before](velto_base::thread::WorkerControl&) {
        if (before) before();
        return std::move(*r);
      });
  return asr::NemotronFeedHandle(std::move(*w));
}

}  // namespace velto_core::pipeline_runner::testing
