/*
 * Turns a live stream into the outcome of the recognition stage. The engine's blocking work runs
 * off the coroutine under a watch, and its result is then checked in turn for timeout, panic,
 * engine error, wrong identity and blank text. A stream that the speech gate judged silent is only
 * released. Each outcome carries the gate's decision in its facts.
 */
#include "velto_core/pipeline_runner/recognition_paths.hpp"

#include "velto_base/text/words.hpp"

namespace velto_core::pipeline_runner {

namespace {
// A failed finalize still says what the speech gate decided.
AsrStageOutcome with_stream_facts(const SegmentationFacts& facts, AsrStageOutcome o) {
  o.facts = facts;
  return o;
}
}  // namespace

// g++ 12 sees the moved-from observer of the live stream as maybe uninitialised (false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The coroutine reads `in` again after it was suspended, so the caller must keep it alive until
// the task ends. The clock must also outlast a finalize that the watch gave up on, since that job
// holds a reference to it.
velto_base::async::Task<AsrStageOutcome> streaming_finalize(watchdog::WatchContext ctx, std::shared_ptr<asr::LiveStream> stream,
                                                            const AsrStageInputs& in, std::chrono::nanoseconds left) {
  const auto& expected = in.expected_model_id;
  using Finalized = std::pair<std::expected<asr::FinalizeSuccess, asr::FinalizeFailure>, std::uint64_t>;
  // Copied into a string of its own now, because the stream moves into the blocking job before the
  // error text is built.
  std::optional<std::string> abandoned_kind =
      stream->status.kind ? std::optional<std::string>(std::string(*stream->status.kind)) : std::nullopt;
  const auto& clock = *in.clock;
  SegmentationFacts facts;
  facts.vad_decision = stream->status.vad_decision;
  // An abandoned stream does not count as silence, even with that decision; it goes on to the
  // finalize call.
  if (facts.vad_decision == trace::VadDecision::Silence && !stream->status.abandoned) {
    // The engine heard nothing, by the gate's choice: nothing to finalize, and its slot goes back.
    auto release = ctx.runtime->spawn_blocking([s = std::move(stream)]() mutable { s.reset(); });
    // The result of this watch is discarded: a slow release does not change the no-speech outcome.
    auto release_watch = watchdog::watch_blocking<void>(ctx, watchdog::WatchedStage::StreamFinalize,
                                                        std::min(left, in.finalize_cap), in.trace_id, in.orphans,
                                                        std::move(release));
    (void)co_await std::move(release_watch);
    co_return AsrStageOutcome{NoSpeech{expected, std::nullopt, in.audio_duration_ms, 0}, facts};
  }
  auto finalize = ctx.runtime->spawn_blocking([s = std::move(stream), &clock]() mutable -> Finalized {
    // The time is taken inside the job, so waiting for a free thread is not counted as
    // recognition.
    const auto start = clock.monotonic();
    auto r = asr::finalize_stream_guarded(std::move(*s));
    return {std::move(r), velto_base::clock::elapsed_ms(start, clock.monotonic())};
  });
  // The tighter limit wins: with 3 s left and a cap of 5 s the watch fires after 3 s.
  auto finalize_watch = watchdog::watch_blocking<Finalized>(ctx, watchdog::WatchedStage::StreamFinalize,
                                                          std::min(left, in.finalize_cap), in.trace_id, in.orphans,
                                                          std::move(finalize));
  auto fin = co_await std::move(finalize_watch);
  if (watchdog::fired(fin)) co_return with_stream_facts(facts, recognition_failed("streaming finalize watchdog timed out", expected, in.audio_duration_ms, true));
  auto& fj = std::get<0>(fin);
  // Two layers of result: this one is empty when the job itself panicked, the inner one when the
  // engine reported a failure.
  if (!fj) co_return with_stream_facts(facts, recognition_failed("streaming finalize panicked", expected, in.audio_duration_ms, false));
  auto& [result, ms] = *fj;
  if (!result) {
    const auto& [err, desc] = result.error();
    std::string text = velto_asr::asr_engine_error_fmt(err);
    // With kind "k" and engine text "t" the reason reads "streaming finalize failed: k: t".
    if (abandoned_kind) text = *abandoned_kind + ": " + text;
    AsrStageFailure f{"streaming finalize failed: " + text, expected, in.audio_duration_ms, false};
    if (desc) f.identity = *desc;
    co_return with_stream_facts(facts, recognition_failed_with(std::move(f)));
  }
  auto& [transcript, descriptor] = *result;
  // Checked before the blank test, so an empty text from the wrong model is a failure and not
  // no-speech.
  if (!stage_identity_matches(expected, descriptor, transcript.model_id, transcript.execution_provider)) {
    co_return with_stream_facts(facts, recognition_failed("streaming result identity mismatched", expected, in.audio_duration_ms, false));
  }
  if (velto_base::text::is_blank(transcript.text)) {
    // Unlike the silence branch, the engine did run here, so its descriptor and measured time are
    // kept.
    co_return AsrStageOutcome{NoSpeech{expected, descriptor, in.audio_duration_ms, ms}, facts};
  }
  co_return AsrStageOutcome{Transcribed{std::move(transcript), descriptor, ms, in.audio_duration_ms}, facts};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velto_core::pipeline_runner
