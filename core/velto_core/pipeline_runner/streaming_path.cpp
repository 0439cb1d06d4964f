/*
 * Joins the streaming consumer after the release, takes over its live stream and passes it to
 * streaming_finalize. Join and finalize share one recognition budget counted from the release, so
 * a slow join leaves less for the finalize. A late join, a panic, the consumer's own error or a
 * spent budget ends in a failed outcome instead.
 */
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
  // The results are nested: the blocking job, the joined thread, then the consumer's own result.
  // Each dereference below relies on the check before it.
  if (!joined || !*joined) co_return recognition_failed("streaming consumer panicked", expected, in.audio_duration_ms, false);
  if (!**joined) {
    co_return recognition_failed("streaming consumer failed: " + (**joined).error(), expected, in.audio_duration_ms, false);
  }
  auto stream = std::make_shared<asr::LiveStream>(std::move(***joined));
  // Read after the join, when the consumer has ended. Any dropped audio leaves a gap in the
  // stream, so it is abandoned before the finalize looks at its status.
  if (c.dropped && c.dropped->load() != 0) {
    asr::abandon_live_stream(stream->status, asr::kTapGapDetected, asr::kTapGapDetail);
  }
  // Measured afresh because the join used time: with a budget of 8 s and a join that ended 3 s
  // after the release, 5 s are left.
  left = remaining_budget(in.release, in.recognition_budget, *in.clock);
  if (left <= std::chrono::nanoseconds::zero()) {
    // Dropping the stream hands the engine's slot back; it may take a while, so off the runtime.
    auto release = ctx.runtime->spawn_blocking([s = std::move(stream)]() mutable { s.reset(); });
    // The zero limit leaves no time to wait for the release, and its result is discarded; the
    // outcome is a timeout either way.
    auto release_watch = watchdog::watch_blocking<void>(ctx, watchdog::WatchedStage::StreamFinalize, std::chrono::nanoseconds(0),
                                                  in.trace_id, in.orphans, std::move(release));
    (void)co_await std::move(release_watch);
    co_return recognition_failed("release-time ASR budget exhausted before streaming finalize", expected, in.audio_duration_ms, true);
  }
  auto finalizing = streaming_finalize(ctx, std::move(stream), in, left);
  auto finalized = co_await std::move(finalizing);
  co_return finalized;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velto_core::pipeline_runner
