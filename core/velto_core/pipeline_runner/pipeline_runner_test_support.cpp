/*
 * Builds the fixture's fixed inputs and runs the finish stage to its end on the calling thread,
 * with time taken from the manual clock.
 */
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include "velto_core/pipeline_runner/stage_runtime_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

velto_base::async::Task<cleanup::CleanupOutcome> FixedBackend::clean(cleanup::CleanupInput in) const {
  // Counted before the answer is chosen, so a test can tell that cleanup was never reached.
  ++calls;
  if (outcome) co_return *outcome;
  co_return cleanup::preserved_cleanup_outcome(std::move(in), std::nullopt);
}

EngineDescriptor descriptor() {
  EngineDescriptor d;
  d.model_id = "parakeet-tdt";
  d.placement = velto_asr::cpu_placement();
  d.name = "parakeet-onnx";
  d.is_batch = true;
  return d;
}

Runner::Runner() : runtime_(std::make_unique<StageRuntime>(clock)) {}
// Defined here because the header only declares StageRuntime, and destroying the unique_ptr needs
// the complete type.
Runner::~Runner() = default;

RunHeader Runner::header() {
  RunHeader h;
  h.trace_id = "trace-1";
  h.build = "1.0";
  h.input_device = "Mic";
  h.started = clock.monotonic();
  // Points into the fixture, so a header must not outlive its Runner.
  h.clock = &clock;
  return h;
}

FinishedDictation Runner::finish(AsrStageOutcome o, std::optional<normalize::NormalizeOutput> pre) {
  return runtime_->rt.block_on(finish_stage(header(), std::move(pre), std::move(o), backend, options));
}

AsrStageOutcome Runner::transcribed(std::string text) {
  velto_asr::AsrTranscript t;
  t.text = std::move(text);
  t.backend = "parakeet-onnx";
  t.model_id = "parakeet-tdt";
  return AsrStageOutcome{Transcribed{t, descriptor(), 80, 5000}, {}};
}

}  // namespace velto_core::pipeline_runner::testing
