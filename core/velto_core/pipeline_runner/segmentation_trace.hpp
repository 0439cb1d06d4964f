#pragma once
// The recognition stage: after the key release it collects the live consumer's text within
// the recognition budget, checks that it came from the engine the dictation asked for, and
// reports blank text as no speech. It never raises: every problem is a Failed outcome.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velto_core/asr/live_feed.hpp"
#include "velto_core/pipeline_runner/live_consumer.hpp"
#include "velto_core/pipeline_runner/recognition_inputs.hpp"
#include "velto_core/pipeline_runner/stage_handoff.hpp"
#include "velto_core/segmentation/consumer.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::pipeline_runner {

velto_base::async::Task<AsrStageOutcome> run_asr_stage(watchdog::WatchContext ctx, LiveAsrConsumer consumer,
                                                       AsrStageInputs in);

AsrStageFailure asr_stage_failure(asr::AsrLifecycle& lifecycle, const std::string& expected_model_id,
                                  std::string message, std::uint64_t audio_duration_ms);
bool stage_identity_matches(const std::string& expected_model_id, const EngineDescriptor& descriptor,
                            const std::string& transcript_model_id,
                            const velto_asr::ExecutionProvider& transcript_provider);
trace::MergeDecisionCounts count_merge_decisions(const std::vector<segmentation::MergeAttempt>& attempts);

}  // namespace velto_core::pipeline_runner
