#pragma once
// "parakeet-onnx": a Parakeet model run by the scrivel runner, transcribed into sentences.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scrivel/onnx/parakeet.hpp"
#include "velto_asr/engine.hpp"

namespace velto_asr {

class ParakeetOnnxEngine final : public AsrEngine {
 public:
  ParakeetOnnxEngine(scrivel::onnx::ParakeetOnnxModel model, std::string model_id,
                     std::vector<ExecutionProvider> providers, ExecutionProvider execution_provider,
                     std::optional<std::uint32_t> size_mib, AcceleratorChoice accelerator);

  std::string_view name() const override { return "parakeet-onnx"; }
  std::string_view model_id() const override { return model_id_; }
  EnginePlacement placement() const override;
  std::optional<std::uint32_t> model_size_mib() const override { return size_mib_; }
  bool is_batch() const override { return true; }
  std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override;

 private:
  scrivel::onnx::ParakeetOnnxModel model_;
  std::string model_id_;
  std::vector<ExecutionProvider> providers_;
  ExecutionProvider execution_provider_;
  std::optional<std::uint32_t> size_mib_;
  AcceleratorChoice accelerator_;
};

}  // namespace velto_asr
