#pragma once
// Model id in, loaded recogniser out: the engine of the catalogue entry's kind.
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "velto_asr/engine.hpp"
#include "velto_asr/models.hpp"

namespace velto_asr {

struct ParakeetOnnxRunner;
template <class Runner>
class BatchEngine;
using ParakeetOnnxEngine = BatchEngine<ParakeetOnnxRunner>;

[[nodiscard]] std::expected<std::unique_ptr<AsrEngine>, AsrError> create_engine(std::string_view model_id, AcceleratorChoice choice);
[[nodiscard]] std::expected<std::unique_ptr<AsrEngine>, AsrError> create_engine(std::span<const models::ModelCatalogEntry> catalog,
                                                                  std::string_view model_id, AcceleratorChoice choice);

// The loader of the `Parakeet` kind.
[[nodiscard]] std::expected<std::unique_ptr<ParakeetOnnxEngine>, AsrError> load_parakeet_onnx(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice);

EngineLoader make_engine_loader(AcceleratorChoice choice);

}  // namespace velto_asr
