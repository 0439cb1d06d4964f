#include "velto_core/pipeline_runner/recognition_paths.hpp"

#include "velto_base/text/words.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"

namespace velto_core::pipeline_runner {

// g++ 12 sees the moved-from observer of the live stream as maybe uninitialised (false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
velto_base::async::Task<AsrStageOutcome> streaming_path(watchdog::WatchContext ctx, StreamingConsumer c,
                                                        const AsrStageInputs& in) {
  using Joined = std::expected<asr::LiveFeedResult, std::string>;
  const auto& expected = in.expected_model_id;
  auto left = remaining_budget(in.release, in.recognition_budget, *in.clock);
  auto join = ctx.runtime->spawn_blocking([h = std::move(c.handle)]() mutable -> Joined { return h.join(); });
  auto join_watch = watchdog::watch_blocking<Joined>(ctx, watchdog::WatchedStage::FastPathJoin, left, in.trace_id,
                                                           in.orphans, std::move(join));
  auto watched = co_await std::move(join_watch);
  if (watchdog::fired(watched)) co_return recognition_failed("streaming join watchdog timed out", expected, in.audio_duration_ms, true);
  auto& joined = std::get<0>(watched);
  if (!joined || !*joined) co_return recognition_failed("streaming consumer panicked", expected, in.audio_duration_ms, false);
  if (!**joined) {
    co_return recognition_failed("streaming consumer failed: " + (**joined).error(), expected, in.audio_duration_ms, false);
  }
  auto stream = std::make_shared<asr::LiveStream>(std::move(***joined));
  if (c.dropped && c.dropped->load() != 0) {
    asr::abandon_live_stream(stream->status, asr::kTapGapDetected, asr::kTapGapDetail);
  }
  left = remaining_budget(in.release, in.recognition_budget, *in.clock);
  if (left <= std::chrono::nanoseconds::zero()) {
    // Dropping the stream hands the engine's slot back; it may take a while, so off the runtime.
    auto release = ctx.runtime->spawn_blocking([s = std::move(stream)]() mutable { s.reset(); });
    auto release_watch = watchdog::watch_blocking<void>(ctx, watchdog::WatchedStage::StreamFinalize, std::chrono::nanoseconds(0),
                                                  in.trace_id, in.orphans, std::move(release));
    (void)co_await std::move(release_watch);
    co_return recognition_failed("release-time ASR budget exhausted before streaming finalize", expected, in.audio_duration_ms, true);
  }
  using Finalized = std::pair<std::expected<asr::FinalizeSuccess, asr::FinalizeFailure>, std::uint64_t>;
  std::optional<std::string> abandoned_kind =
      stream->status.kind ? std::optional<std::string>(std::string(*stream->status.kind)) : std::nullopt;
  const auto& clock = *in.clock;
  auto finalize = ctx.runtime->spawn_blocking([s = std::move(stream), &clock]() mutable -> Finalized {
    const auto start = clock.monotonic();
    auto r = asr::finalize_stream_guarded(std::move(*s));
    return {std::move(r), velto_base::clock::elapsed_ms(start, clock.monotonic())};
  });
  auto finalize_watch = watchdog::watch_blocking<Finalized>(ctx, watchdog::WatchedStage::StreamFinalize,
                                                          std::min(left, in.finalize_cap), in.trace_id, in.orphans,
                                                          std::move(finalize));
  auto fin = co_await std::move(finalize_watch);
  if (watchdog::fired(fin)) co_return recognition_failed("streaming finalize watchdog timed out", expected, in.audio_duration_ms, true);
  auto& fj = std::get<0>(fin);
  if (!fj) co_return recognition_failed("streaming finalize panicked", expected, in.audio_duration_ms, false);
  auto& [result, ms] = *fj;
  if (!result) {
    const auto& [err, desc] = result.error();
    std::string text = velto_asr::asr_engine_error_fmt(err);
    if (abandoned_kind) text = *abandoned_kind + ": " + text;
    AsrStageFailure f{"streaming finalize failed: " + text, expected, in.audio_duration_ms, false};
    if (desc) f.identity = *desc;
    co_return recognition_failed_with(std::move(f));
  }
  auto& [transcript, descriptor] = *result;
  if (!stage_identity_matches(expected, descriptor, transcript.model_id, transcript.execution_provider)) {
    co_return recognition_failed("streaming result identity mismatched", expected, in.audio_duration_ms, false);
  }
  if (velto_base::text::is_blank(transcript.text)) {
    co_return AsrStageOutcome{NoSpeech{expected, descriptor, in.audio_duration_ms, ms}, {}};
  }
  co_return AsrStageOutcome{Transcribed{std::move(transcript), descriptor, ms, in.audio_duration_ms}, {}};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velto_core::pipeline_runner
