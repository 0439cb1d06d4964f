/*
 * Runs the model over the samples with timestamps per segment, then turns each segment into a
 * piece timed in milliseconds and lets the engine facts build the transcript.
 */
#include "velto_asr/parakeet_onnx_engine.hpp"

#include <fmt/format.h>

#include "scrivel/onnx/transcribe.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace velto_asr {

std::expected<AsrTranscript, AsrError> ParakeetOnnxRunner::transcribe(Model& model, std::span<const float> samples,
                                                                      const BatchEngineFacts& facts) {
  auto result = scrivel::onnx::transcribe_samples(model, samples, {scrivel::onnx::TimestampGranularity::Segment});
  // A failed run ends here, with the runner's own message kept inside the engine's error type.
  if (!result) return std::unexpected(AsrError::inference_failed(result.error().display()));
  std::vector<TranscriptPiece> pieces;
  for (auto& seg : result->segments) {
    // The text is moved out, so the segments must not be read again after this loop.
    pieces.push_back({std::move(seg.text), seconds_to_ms(seg.start), seconds_to_ms(seg.end)});
  }
  return facts.transcript(std::move(result->text), std::move(pieces),
                          fmt::format("parakeet-tdt (scrivel 0.3.11 onnx / {})", velto_base::onnx::runtime_label()));
}

}  // namespace velto_asr
