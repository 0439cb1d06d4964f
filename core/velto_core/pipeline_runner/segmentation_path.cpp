/*
 * Turns a finished segmentation consumer into the stage's outcome. The blocking join runs on the
 * runtime's pool under a watch, then the result goes through ordered checks: timeout, failed join,
 * abort, lost samples, nothing heard, missing identity, wrong identity, blank text. The first
 * check that matches decides the outcome, so their order is part of the behaviour. Failures carry
 * default facts; no speech and transcribed text carry the facts gathered here.
 */
#include "velto_core/pipeline_runner/recognition_paths.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/pipeline_runner/log_target.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"

namespace velto_core::pipeline_runner {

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

// The inputs are held by reference across suspensions, so the caller must keep them alive until
// the task has finished.
velto_base::async::Task<AsrStageOutcome> segmentation_path(watchdog::WatchContext ctx, SegmentationConsumer c,
                                                           const AsrStageInputs& in) {
  using Joined = std::expected<segmentation::SegmentationResult, std::string>;
  // Counted from the key release, so time already spent before this point shortens the wait for
  // the join.
  const auto left = remaining_budget(in.release, in.recognition_budget, *in.clock);
  // The task owns the handle: if the watch fires, the join goes on in the pool without needing
  // this coroutine's frame.
  auto task = ctx.runtime->spawn_blocking([h = std::move(c.handle)]() mutable -> Joined { return h.join(); });
  auto join_watch = watchdog::watch_blocking<Joined>(ctx, watchdog::WatchedStage::FastPathJoin, left, in.trace_id,
                                                           in.orphans, std::move(task));
  auto watched = co_await std::move(join_watch);
  if (watchdog::fired(watched)) {
    // The one failure here marked as timed out. It names just the expected model and does not
    // consult the lifecycle.
    co_return recognition_failed("segmentation join watchdog timed out", in.expected_model_id, in.audio_duration_ms, true);
  }
  auto& joined = std::get<0>(watched);
  // The outer layer is the pool task's own failure, the inner one the error join returned; both
  // end in the same message.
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
  // Any lost sample voids the whole result, even one that joined cleanly, since the text may have
  // a gap. The counter is read after the join, when the consumer has ended.
  if (c.dropped && c.dropped->load() != 0) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id, "segmentation audio tap lost samples",
                                            in.audio_duration_ms));
  }
  SegmentationFacts facts;
  facts.merge_decisions = count_merge_decisions(o.merge_attempts);
  facts.delivered_runaway = segmentation::detect_runaway_signature(o.text).has_value();
  // Clamped before narrowing, so a count above UINT32_MAX stays at the maximum and does not wrap
  // to a small number.
  facts.segment_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(o.piece_count, UINT32_MAX));
  facts.segmented = true;
  facts.vad_decision = o.vad_decision;
  const bool blank = velto_base::text::is_blank(o.text);
  // Nothing decoded: no audio, or audio the detector found silent throughout.
  const bool heard_nothing = in.audio_duration_ms == 0 || o.vad_decision == trace::VadDecision::Silence;
  // Must come before the identity check: when nothing was decoded there is no engine identity, and
  // silence would be reported as a failure. Zero pieces from 800 ms of audio without a silence
  // verdict does fall through to that failure.
  if (o.piece_count == 0 && !o.engine_identity && heard_nothing && blank) {
    co_return AsrStageOutcome{NoSpeech{in.expected_model_id, std::nullopt, in.audio_duration_ms, o.tail_decode_ms}, facts};
  }
  auto descriptor = asr::take_resident_descriptor(*in.lifecycle);
  if (!descriptor || !o.engine_identity) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id,
                                            "segmentation result identity unavailable", in.audio_duration_ms));
  }
  const auto& id = *o.engine_identity;
  if (!stage_identity_matches(in.expected_model_id, *descriptor, id.model_id, id.execution_provider)) {
    co_return recognition_failed_with(asr_stage_failure(*in.lifecycle, in.expected_model_id,
                                            "segmentation result identity mismatched", in.audio_duration_ms));
  }
  // Here an engine did decode and its identity matched, so this no-speech outcome carries the
  // descriptor, unlike the one above.
  if (blank) {
    co_return AsrStageOutcome{NoSpeech{in.expected_model_id, *descriptor, in.audio_duration_ms, o.tail_decode_ms}, facts};
  }
  velto_asr::AsrTranscript t;
  // Moves the text alone; id still refers into o and is read below.
  t.text = std::move(o.text);
  t.backend = id.backend;
  t.model_id = id.model_id;
  t.execution_provider = id.execution_provider;
  co_return AsrStageOutcome{Transcribed{std::move(t), *descriptor, o.tail_decode_ms, in.audio_duration_ms}, facts};
}

}  // namespace velto_core::pipeline_runner
