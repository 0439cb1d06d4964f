#pragma once
// "parakeet-onnx": a Parakeet model run by the scrivel runner, transcribed into sentences.
#include <expected>
#include <span>
#include <string_view>

#include "scrivel/onnx/parakeet.hpp"
#include "velto_asr/batch_engine.hpp"
#include "velto_asr/engine.hpp"

namespace velto_asr {

struct ParakeetOnnxRunner {
  using Model = scrivel::onnx::ParakeetOnnxModel;
  static constexpr std::string_view kName = "parakeet-onnx";
  [[nodiscard]] static std::expected<AsrTranscript, AsrError> transcribe(Model& model, std::span<const float> samples,
                                                           const BatchEngineFacts& facts);
};
using ParakeetOnnxEngine = BatchEngine<ParakeetOnnxRunner>;

}  // namespace velto_asr
