/*
 * Feeds a live recognition stream, records why it was given up and turns its end into a transcript
 * or an error. A feed error travels from feed_in_grains through push_feed_chunk to
 * abandon_live_stream, whose status then stops later pushes and makes finalize_stream_guarded fail
 * without finalizing the engine. Abandoning only logs and marks; the observer is told by
 * notify_failure_observer, which finalizing calls on each failure. Nothing here locks, so a stream
 * must not be used from two threads at once.
 */
#include "velto_core/asr/live_stream.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/asr/log_target.hpp"

namespace velto_core::asr {

std::expected<std::vector<StreamPartial>, AsrError> feed_in_grains(StreamingAsrEngine& engine,
                                                                   std::span<const float> samples, std::size_t grain) {
  std::vector<StreamPartial> partials;
  // Grain 0 must leave here: below, it would divide by zero and the loop would never advance.
  // Unlike the loop, this path calls the engine even for empty input.
  if (grain == 0) {
    auto one = engine.feed(samples);
    if (!one) return std::unexpected(one.error());
    partials.push_back(std::move(*one));
    return partials;
  }
  // Rounds up: 20000 samples in grains of 8960 give 28959 / 8960 = 3 calls.
  partials.reserve((samples.size() + grain - 1) / grain);
  while (!samples.empty()) {
    const std::size_t n = std::min(grain, samples.size());
    auto partial = engine.feed(samples.first(n));
    if (!partial) return std::unexpected(partial.error());
    partials.push_back(std::move(*partial));
    samples = samples.subspan(n);
  }
  return partials;
}

void push_feed_chunk(LiveFeedStatus& status, StreamingAsrEngine& engine, std::span<const float> samples,
                     std::size_t grain) {
  if (status.abandoned) return;
  auto fed = feed_in_grains(engine, samples, grain);
  if (fed) return;
  abandon_live_stream(status, kFeedChunkFailed,
                      fmt::format("streaming asr engine failed mid-capture-feed: {}",
                                  velto_asr::asr_engine_error_fmt(fed.error())));
}

void abandon_live_stream(LiveFeedStatus& status, std::string_view kind, std::string_view detail) {
  if (status.abandoned) return;
  velto_base::logging::warn(kTarget, fmt::format("{}; abandoning the live stream", detail), {{"reason", kind}});
  status.abandoned = true;
  // Stored as a view, so `kind` must point to text that outlives the status, as the header's
  // constants do.
  status.kind = kind;
}

void notify_failure_observer(FailureObserverSlot& slot, std::string text) {
  FailureObserverSlot taken = std::move(slot);
  // A moved-from optional still counts as engaged, so it is reset explicitly, and before the call,
  // so that an observer that throws is spent too.
  slot.reset();
  if (!taken || !*taken) return;
  try {
    (*taken)(std::move(text));
  } catch (...) {
    velto_base::logging::error(kTarget, "ASR failure observer panicked; continuing consumer teardown");
  }
}

// Owning the stream by value means that every return destroys it, engine before claim. The
// observer is called earlier, while both are still held.
std::expected<FinalizeSuccess, FinalizeFailure> finalize_stream_guarded(LiveStream live_stream) {
  auto fail = [&](AsrError error, std::optional<EngineDescriptor> descriptor)
      -> std::expected<FinalizeSuccess, FinalizeFailure> {
    notify_failure_observer(live_stream.observer, velto_asr::asr_engine_error_fmt(error));
    return std::unexpected(FinalizeFailure{std::move(error), std::move(descriptor)});
  };

  std::optional<EngineDescriptor> descriptor;
  try {
    // A null engine would crash rather than throw, so it is turned into an exception for the
    // handler below.
    if (!live_stream.engine) throw std::logic_error("no engine");
    descriptor = describe_engine(*live_stream.engine);
    descriptor->load_ms = live_stream.load_ms;
  } catch (...) {
    return fail(AsrError::inference_failed("streaming descriptor panicked"), std::nullopt);
  }
  // Checked after the descriptor is built, so that this failure can still name the loaded model.
  if (live_stream.status.abandoned) {
    return fail(AsrError::inference_failed(
                    fmt::format("live stream abandoned ({})", live_stream.status.kind.value_or(std::string_view()))),
                descriptor);
  }
  std::expected<AsrTranscript, AsrError> transcript = std::unexpected(AsrError::inference_failed(""));
  try {
    transcript = live_stream.engine->finalize_stream();
  } catch (...) {
    return fail(AsrError::inference_failed("streaming finalize panicked"), descriptor);
  }
  if (!transcript) return fail(transcript.error(), descriptor);
  // Both model and provider must match what was loaded; otherwise the transcript is discarded.
  if (transcript->model_id == descriptor->model_id &&
      transcript->execution_provider == descriptor->placement.execution_provider) {
    return FinalizeSuccess{std::move(*transcript), std::move(*descriptor)};
  }
  return fail(AsrError::identity_mismatch(fmt::format(
                  "loaded model {} on {}; result reported model {} on {}", descriptor->model_id,
                  velto_asr::execution_provider_name(descriptor->placement.execution_provider), transcript->model_id,
                  velto_asr::execution_provider_name(transcript->execution_provider))),
              descriptor);
}

}  // namespace velto_core::asr
