#pragma once
// Helpers of the live streaming path: feeding a streaming engine in grains, recording why a
// live stream was abandoned, finalizing it with an identity check, and the one-shot observer
// through which a recogniser consumer reports its first failure.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::asr {

using velto_asr::StreamingAsrEngine;
using velto_asr::StreamPartial;

inline constexpr std::size_t kGrainSamples = 8960;
inline constexpr std::string_view kFeedChunkFailed = "feed_chunk_failed";
inline constexpr std::string_view kTapGapDetected = "tap_gap_detected";
inline constexpr std::string_view kTapGapDetail =
    "capture-tap dropped a chunk before this streaming feed consumer could read it";

// A one-shot observer; empty once notified.
using FailureObserverSlot = std::optional<std::function<void(std::string)>>;

struct LiveFeedStatus {
  bool abandoned = false;
  std::optional<std::string_view> kind;  // the first reason only
  // What the speech gate decided; `silence` means the engine was fed nothing.
  std::optional<trace::VadDecision> vad_decision;
};

// What the live feed hands to the dictation's ASR stage. Destroyed engine first, then the claim
// (so the standalone flag falls only once the model's memory is free), then the observer.
struct LiveStream {
  std::unique_ptr<StreamingAsrEngine> engine;
  ResidencyClaim claim;
  LiveFeedStatus status;
  FailureObserverSlot observer;
  // The time the stream's engine took to load.
  std::uint64_t load_ms = 0;

  LiveStream(std::unique_ptr<StreamingAsrEngine> e, ResidencyClaim c, LiveFeedStatus s = {}, FailureObserverSlot o = {})
      : engine(std::move(e)), claim(std::move(c)), status(s), observer(std::move(o)) {}
  LiveStream(LiveStream&&) = default;
  LiveStream& operator=(LiveStream&&) = delete;
  ~LiveStream() {
    engine.reset();
    claim.release();
    observer.reset();
  }
};

// Feeds at most `grain` samples a call (all at once for grain 0); the first error discards
// the partials collected so far.
[[nodiscard]] std::expected<std::vector<StreamPartial>, velto_asr::AsrError> feed_in_grains(StreamingAsrEngine& engine,
                                                                              std::span<const float> samples,
                                                                              std::size_t grain);
// Feeds one capture chunk and drops the partials; a failure abandons the stream.
void push_feed_chunk(LiveFeedStatus& status, StreamingAsrEngine& engine, std::span<const float> samples,
                     std::size_t grain);
// The first reason wins; later ones are neither stored nor logged.
void abandon_live_stream(LiveFeedStatus& status, std::string_view kind, std::string_view detail);

using FinalizeSuccess = std::pair<AsrTranscript, EngineDescriptor>;
using FinalizeFailure = std::pair<AsrError, std::optional<EngineDescriptor>>;
// Consumes the stream; exceptions of the engine are caught and become errors.
[[nodiscard]] std::expected<FinalizeSuccess, FinalizeFailure> finalize_stream_guarded(LiveStream live_stream);

// Hands the text to the observer once; an observer that throws is logged and ignored.
void notify_failure_observer(FailureObserverSlot& slot, std::string text);

}  // namespace velto_core::asr
