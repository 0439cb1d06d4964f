/*
 * Produces the recognition outcome that run() passes on to finish(). The live failure slot is read
 * before the recognition stage starts and again after it succeeds, because a failure can be
 * recorded while the stage is awaited. Each branch fills the same outcome, so failures and
 * transcripts alike are settled against the run's start.
 */
#include "velto_app_lib/dictation/dictation_run.hpp"

#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"

namespace velto_app_lib::dictation {

namespace pr = velto_core::pipeline_runner;

velto_base::async::Task<pr::AsrStageOutcome> DictationRun::recognise() {
  using namespace std::chrono_literals;
  auto& s = *s_;
  const auto& clock = s.clock();
  pr::AsrStageOutcome outcome;
  if (auto failure = in_.slot->live_failure_peek()) {
    // Nothing the consumer produced is used; its join runs on without the run waiting for it.
    if (failure->first == velto_core::dictation::LiveFailureStage::Capture) capture_failure_ = failure->second;
    if (in_.consumer) reap_stream_consumer(s, std::move(*in_.consumer));
    outcome.result = pr::asr_stage_failure(*s.lifecycle, in_.model_id, failure->second, audio_ms_);
  } else if (!in_.consumer) {
    outcome.result = pr::asr_stage_failure(*s.lifecycle, in_.model_id, "live ASR consumer unavailable", audio_ms_);
  } else {
    // Moving the consumer out leaves the optional engaged but its content spent, so recognise()
    // works once per run.
    auto stage = pr::run_asr_stage(s.watch(), std::move(*in_.consumer),
                                   pr::AsrStageInputs{run_started_, asr_budget_for(audio_ms_), 5s, in_.trace_id,
                                                      s.lifecycle, in_.model_id, s.reap_count, audio_ms_, &clock});
    outcome = co_await std::move(stage);
    // A failure recorded while recognition ran wins over its transcript.
    if (!outcome.failure()) {
      // Only a peek: notify_failure() looks into the slot again later to choose the live failure
      // report over the general notice.
      if (auto late = in_.slot->live_failure_peek()) {
        outcome.result = pr::asr_stage_failure(*s.lifecycle, in_.model_id, late->second, audio_ms_);
      }
    }
  }
  co_return pr::settle_recognition_result(std::move(outcome), run_started_, clock);
}

}  // namespace velto_app_lib::dictation
