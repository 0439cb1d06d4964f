#include "velto_asr/parakeet_onnx_engine.hpp"

#include <fmt/format.h>

#include "scrivel/onnx/transcribe.hpp"
#include "velto_core/onnx/session_options.hpp"

namespace velto_asr {

ParakeetOnnxEngine::ParakeetOnnxEngine(scrivel::onnx::ParakeetOnnxModel model, std::string model_id,
                                       std::vector<ExecutionProvider> providers, ExecutionProvider execution_provider,
                                       std::optional<std::uint32_t> size_mib, AcceleratorChoice accelerator)
    : model_(std::move(model)),
      model_id_(std::move(model_id)),
      providers_(std::move(providers)),
      execution_provider_(std::move(execution_provider)),
      size_mib_(size_mib),
      accelerator_(accelerator) {}

EnginePlacement ParakeetOnnxEngine::placement() const {
  return {std::string(accelerator_choice_name(accelerator_)), clone_provider_list(providers_), execution_provider_};
}

std::expected<AsrTranscript, AsrError> ParakeetOnnxEngine::transcribe(std::span<const float> samples) {
  auto result = scrivel::onnx::transcribe_samples(model_, samples, {scrivel::onnx::TimestampGranularity::Segment});
  if (!result) return std::unexpected(AsrError::inference_failed(result.error().display()));
  AsrTranscript transcript;
  transcript.text = std::move(result->text);
  for (auto& seg : result->segments) {
    transcript.pieces.push_back({std::move(seg.text), seconds_to_ms(seg.start), seconds_to_ms(seg.end)});
  }
  transcript.backend = fmt::format("parakeet-tdt (scrivel 0.3.11 onnx / {})", velto_core::onnx::runtime_label());
  transcript.model_id = model_id_;
  transcript.execution_provider = execution_provider_;
  return transcript;
}

}  // namespace velto_asr
