#include "velto_core/pipeline_runner/segmentation_trace.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/pipeline_runner/recognition_paths.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/log_target.hpp"

namespace velto_core::pipeline_runner {
AsrStageOutcome recognition_failed(std::string message, const std::string& expected, std::uint64_t audio_ms, bool timed_out) {
  return AsrStageOutcome{AsrStageFailure{std::move(message), expected, audio_ms, timed_out}, {}};
}

AsrStageOutcome recognition_failed_with(AsrStageFailure f) { return AsrStageOutcome{std::move(f), {}}; }

namespace {

std::string_view abandoned_reason(segmentation::SegmentationAbort::Kind kind) {
  switch (kind) {
    case segmentation::SegmentationAbort::Kind::VadFailure: return "vad";
    case segmentation::SegmentationAbort::Kind::AsrFailure: return "asr";
    case segmentation::SegmentationAbort::Kind::TapGap: return "dropped";
  }
  return "asr";
}

}  // namespace

velto_base::async::Task<AsrStageOutcome> segmentation_path(watchdog::WatchContext ctx, SegmentationConsumer c,
                                                           const AsrStageInputs& in) {
  using Joined = std::expected<segmentation::SegmentationResult, std::string>;
  const auto left = remaining_budget(in.release, in.recognition_budget, *in.clock);
  auto task = ctx.runtime->spawn_blocking([h = std::move(c.handle)]() mutable -> Joined { return h.join(); });
  auto join_watch = watchdog::watch_blocking<Joined>(ctx, watchdog::WatchedStage::FastPathJoin, left, in.trace_id,
                                                           in.orphans, std::move(task));
  auto watched = co_await std::move(join_watch);
  if (watchdog::fired(watched)) {
    co_return recognition_failed("segmentation join watchdog timed out", in.expected_model_id, in.audio_duration_ms, true);
  }
  auto& joined = std::get<0>(watched);
  if (!joined || !*joined) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id, "segmentation consumer panicked",
                                            in.audio_duration_ms));
  }
  auto& result = **joined;
  if (const auto* a = std::get_if<segmentation::SegmentationAbort>(&result)) {
    velto_base::logging::warn(kTarget, "segmentation failed; discarding partial output",
                              {{"trace_id", in.trace_id},
                               {"segmentation_abandoned_reason", abandoned_reason(a->kind)},
                               {"reason", a->display()}});
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id, a->display(), in.audio_duration_ms));
  }
  auto& o = std::get<segmentation::SegmentationOutcome>(result);
  if (c.dropped && c.dropped->load() != 0) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id, "segmentation audio tap lost samples",
                                            in.audio_duration_ms));
  }
  SegmentationFacts facts;
  facts.merge_decisions = count_merge_decisions(o.merge_attempts);
  facts.delivered_runaway = segmentation::detect_runaway_signature(o.text).has_value();
  facts.segment_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.piece_count, UINT32_MAX));
  facts.segmented = true;
  const bool blank = velto_base::text::is_blank(o.text);
  if (o.piece_count == 0 && !o.engine_identity && in.audio_duration_ms == 0 && blank) {
    co_return AsrStageOutcome{NoSpeech{in.expected_model_id, std::nullopt, in.audio_duration_ms, o.tail_decode_ms}, facts};
  }
  auto descriptor = asr::resident_descriptor(*in.lifecycle);
  if (!descriptor || !o.engine_identity) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id,
                                            "segmentation result identity unavailable", in.audio_duration_ms));
  }
  const auto& id = *o.engine_identity;
  if (!stage_identity_matches(in.expected_model_id, *descriptor, id.model_id, id.execution_provider)) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id,
                                            "segmentation result identity mismatched", in.audio_duration_ms));
  }
  if (blank) {
    co_return AsrStageOutcome{NoSpeech{in.expected_model_id, *descriptor, in.audio_duration_ms, o.tail_decode_ms}, facts};
  }
  velto_asr::AsrTranscript t;
  t.text = std::move(o.text);
  t.backend = id.backend;
  t.model_id = id.model_id;
  t.execution_provider = id.execution_provider;
  co_return AsrStageOutcome{Transcribed{std::move(t), *descriptor, o.tail_decode_ms, in.audio_duration_ms}, facts};
}

std::chrono::milliseconds recognition_budget_for(std::uint64_t audio_duration_ms) {
  const std::uint64_t four = audio_duration_ms > UINT64_MAX / 4 ? UINT64_MAX : audio_duration_ms * 4;
  return std::chrono::milliseconds(std::min<std::uint64_t>(four, 115000) + 5000);
}

std::uint64_t audio_duration_ms_of(std::uint64_t samples, std::uint32_t rate) {
  return rate == 0 ? 0 : samples * 1000 / rate;
}

AsrStageFailure asr_stage_failure(asr::AsrLifecycle& lifecycle, const std::string& expected_model_id,
                                  std::string message, std::uint64_t audio_duration_ms) {
  AsrStageFailure f{std::move(message), expected_model_id, audio_duration_ms, false};
  if (auto d = asr::try_resident_descriptor(lifecycle); d && d->model_id == expected_model_id) f.identity = *d;
  return f;
}

bool stage_identity_matches(const std::string& expected_model_id, const EngineDescriptor& descriptor,
                            const std::string& transcript_model_id,
                            const velto_asr::ExecutionProvider& transcript_provider) {
  return expected_model_id == descriptor.model_id && expected_model_id == transcript_model_id &&
         descriptor.placement.execution_provider == transcript_provider;
}

trace::MergeDecisionCounts count_merge_decisions(const std::vector<segmentation::MergeAttempt>& attempts) {
  trace::MergeDecisionCounts c;
  using D = segmentation::MergeDecision;
  for (const auto& a : attempts) {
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
    auto path = segmentation_path(ctx, std::move(*s), in);
    co_return co_await std::move(path);
  }
  auto path = streaming_path(ctx, std::move(std::get<StreamingConsumer>(consumer)), in);
  co_return co_await std::move(path);
}

}  // namespace velto_core::pipeline_runner
