/*
 * Builds a segmentation consumer and the stage's inputs from the fixture's own lifecycle, clock
 * and counters, then runs the stage's coroutine to its end or behind a future. Because those
 * objects are shared, a test can steer the stage and see its effects through the fixture's fields.
 */
#include "velto_core/pipeline_runner/recognition_test_support.hpp"

#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/pipeline_runner/stage_runtime_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

Recognition::Recognition() : runtime_(std::make_unique<StageRuntime>(clock)) {}
// Defaulted here because the header only forward-declares StageRuntime, and unique_ptr needs the
// complete type to delete it.
Recognition::~Recognition() = default;

SegmentationConsumer Recognition::start(velto_base::thread::Receiver<std::vector<float>> rx) {
  segmentation::SegmentationInputs in;
  in.tap = std::move(rx);
  // The same counter goes into the returned consumer, where the stage reads it after the join.
  in.dropped = dropped;
  in.vad_factory = [] {
    return std::expected<std::unique_ptr<segmentation::VadEngine>, std::string>(
        std::make_unique<segmentation::testing::LoudnessVad>());
  };
  in.lifecycle = lifecycle;
  in.model_id = "word-model";
  auto h = segmentation::spawn_segmentation_consumer(std::move(in));
  EXPECT_TRUE(h);
  return SegmentationConsumer{std::move(*h), dropped};
}

AsrStageInputs Recognition::inputs(std::string expected, std::uint64_t audio_ms) {
  // The release time is the clock's reading at this call, so moving the clock afterwards uses up
  // the budget even before the stage starts.
  return AsrStageInputs{clock.monotonic(), recognition_budget_for(audio_ms), std::chrono::seconds(5), "t1", lifecycle,
                        std::move(expected), orphans, audio_ms, &clock};
}

AsrStageOutcome Recognition::run(LiveAsrConsumer c, AsrStageInputs in) {
  return runtime_->rt.block_on(run_asr_stage(runtime_->ctx, std::move(c), std::move(in)));
}

std::future<AsrStageOutcome> Recognition::spawn(LiveAsrConsumer c, AsrStageInputs in) {
  return runtime_->spawn(run_asr_stage(runtime_->ctx, std::move(c), std::move(in)));
}

std::size_t Recognition::timer_sleepers() { return runtime_->sleepers(); }
void Recognition::advance_timer(std::chrono::nanoseconds by) { runtime_->advance(by); }

}  // namespace velto_core::pipeline_runner::testing
