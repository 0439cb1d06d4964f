#pragma once
// "parakeet-onnx": a Parakeet model run by the scrivel runner, transcribed into sentences.
#include <expected>
#include <span>
#include <string_view>

#include "scrivel/onnx/parakeet.hpp"
#include "velto_asr/batch_engine.hpp"
#include "velto_asr/engine.hpp"

namespace velto_asr {

class ParakeetOnnxEngine final : public AsrEngine {
 public:
  ParakeetOnnxEngine(scrivel::onnx::ParakeetOnnxModel model, BatchEngineFacts facts)
      : model_(std::move(model)), facts_(std::move(facts)) {}

  std::string_view name() const override { return "parakeet-onnx"; }
  std::string_view model_id() const override { return facts_.model_id; }
  EnginePlacement placement() const override { return facts_.placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return facts_.size_mib; }
  bool is_batch() const override { return true; }
  [[nodiscard]] std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override;

 private:
  scrivel::onnx::ParakeetOnnxModel model_;
  BatchEngineFacts facts_;
};

}  // namespace velto_asr
