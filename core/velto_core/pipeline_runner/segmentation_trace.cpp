/*
 * Routes a live consumer to the path that can finish it and supplies the helpers for budgets,
 * failures and identity checks. An unavailable consumer fails at once; the others are moved into
 * the segmentation or streaming path, whose outcome is returned unchanged.
 */
#include "velto_core/pipeline_runner/segmentation_trace.hpp"

#include "velto_core/pipeline_runner/recognition_paths.hpp"

namespace velto_core::pipeline_runner {
// The identity is the bare expected id and the facts stay default, so segmented reads false even
// when the segmentation path failed.
AsrStageOutcome recognition_failed(std::string message, const std::string& expected, std::uint64_t audio_ms, bool timed_out) {
  return AsrStageOutcome{AsrStageFailure{std::move(message), expected, audio_ms, timed_out}, {}};
}

AsrStageOutcome recognition_failed_with(AsrStageFailure f) { return AsrStageOutcome{std::move(f), {}}; }

std::chrono::milliseconds recognition_budget_for(std::uint64_t audio_duration_ms) {
  // Compared before multiplying, because the product could wrap round to a tiny budget. The cap
  // takes effect from 28750 ms of audio, where four times the length reaches 115000.
  const std::uint64_t four = audio_duration_ms > UINT64_MAX / 4 ? UINT64_MAX : audio_duration_ms * 4;
  return std::chrono::milliseconds(std::min<std::uint64_t>(four, 115000) + 5000);
}

std::uint64_t audio_duration_ms_of(std::uint64_t samples, std::uint32_t rate) {
  // Whole milliseconds, rounded down: 100 samples at 16000 give 6, not 6.25. A zero rate would
  // otherwise divide by zero.
  return rate == 0 ? 0 : samples * 1000 / rate;
}

AsrStageFailure asr_stage_failure(asr::AsrLifecycle& lifecycle, const std::string& expected_model_id,
                                  std::string message, std::uint64_t audio_duration_ms) {
  AsrStageFailure f{std::move(message), expected_model_id, audio_duration_ms, false};
  // The resident descriptor replaces the bare id only if it is the model asked for, so a failure
  // is not pinned on a different engine.
  if (auto d = asr::try_resident_descriptor(lifecycle); d && d->model_id == expected_model_id) f.identity = *d;
  return f;
}

bool stage_identity_matches(const std::string& expected_model_id, const EngineDescriptor& descriptor,
                            const std::string& transcript_model_id,
                            const velto_asr::ExecutionProvider& transcript_provider) {
  // The provider must agree as well: the right model run on another provider than the descriptor
  // states is a mismatch.
  return expected_model_id == descriptor.model_id && expected_model_id == transcript_model_id &&
         descriptor.placement.execution_provider == transcript_provider;
}

trace::MergeDecisionCounts count_merge_decisions(const std::vector<segmentation::MergeAttempt>& attempts) {
  trace::MergeDecisionCounts c;
  using D = segmentation::MergeDecision;
  for (const auto& a : attempts) {
    // There is no default branch, so a decision added to the enum is counted nowhere until it gets
    // a case.
    switch (a.decision) {
      case D::Accepted: ++c.accepted; break;
      case D::AcceptedOnRetry: ++c.accepted_on_retry; break;
      case D::RejectedValueDropped: ++c.rejected_value_dropped; break;
      case D::RejectedNoImprovement: ++c.rejected_no_improvement; break;
      case D::RejectedRunaway: ++c.rejected_runaway; break;
      case D::RejectedEmptyDecode: ++c.rejected_empty_decode; break;
    }
  }
  return c;
}

velto_base::async::Task<AsrStageOutcome> run_asr_stage(watchdog::WatchContext ctx, LiveAsrConsumer consumer,
                                                       AsrStageInputs in) {
  if (auto* u = std::get_if<UnavailableConsumer>(&consumer)) {
    co_return recognition_failed("live ASR consumer unavailable: " + std::string(trace::name_of(u->reason)), in.expected_model_id,
                     in.audio_duration_ms, false);
  }
  if (auto* s = std::get_if<SegmentationConsumer>(&consumer)) {
    // Awaited here and not handed back as a task, because the path refers to the inputs in this
    // coroutine's frame.
    auto path = segmentation_path(ctx, std::move(*s), in);
    co_return co_await std::move(path);
  }
  // std::get throws if the variant holds anything else, so a new consumer kind needs its own
  // branch before this line.
  auto path = streaming_path(ctx, std::move(std::get<StreamingConsumer>(consumer)), in);
  co_return co_await std::move(path);
}

}  // namespace velto_core::pipeline_runner
