#pragma once
// One segment decoded through the resident engine, trimmed to its speech first; a segment the
// voice-activity detector is sure is silent is not decoded at all, one it doubts is decoded whole.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/segmentation/regions.hpp"

namespace velto_core::segmentation {

inline constexpr std::uint32_t kRate = 16000;

// What the consumer decodes with: the lifecycle, the requested model and the failure observer.
struct DecodeContext {
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  std::string model_id;
  asr::OnFailure on_failure;
};

// The engine identity a decode reported.
struct EngineIdentity {
  std::string backend;
  std::string model_id;
  velto_asr::ExecutionProvider execution_provider;
};

struct SegmentDecode {
  velto_asr::AsrTranscript transcript;
  std::vector<float> audio;  // what was decoded
  std::uint64_t decode_ms = 0;
  bool called = false;  // an empty or silent segment is not decoded and reports no identity
  // What the edge trim decided; none for an empty segment or an untrimmed decode.
  std::optional<trace::VadDecision> vad;
  std::optional<EngineIdentity> identity() const;
};

// The decision of a dictation of several segments: a detector that failed on any of them says
// the audio passed untrimmed; otherwise speech found anywhere is a trim.
std::optional<trace::VadDecision> combine_vad_decisions(std::optional<trace::VadDecision> so_far,
                                                        std::optional<trace::VadDecision> next);

// An engine failure is its display text.
[[nodiscard]] std::expected<SegmentDecode, std::string> decode_segment(const DecodeContext& ctx, VadEngine& vad, std::uint32_t rate,
                                                         std::span<const float> samples, std::uint32_t pad_ms);
// The same, for samples whose voice-activity frames (or the detector's error) are at hand.
[[nodiscard]] std::expected<SegmentDecode, std::string> decode_scored_segment(
    const DecodeContext& ctx, std::string_view detector, std::uint32_t rate, std::span<const float> samples,
    std::uint32_t pad_ms, const std::expected<std::span<const VadFrame>, std::string>& frames);
// Decodes exactly the given audio, untrimmed.
[[nodiscard]] std::expected<SegmentDecode, std::string> decode_raw(const DecodeContext& ctx, std::vector<float> audio);

}  // namespace velto_core::segmentation
