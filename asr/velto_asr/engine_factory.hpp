#pragma once
// Model id in, loaded recogniser out: the engine of the catalogue entry's kind.
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "velto_asr/engine.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/user_pins.hpp"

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

// A folder the user offers as the catalogue model `entry`: each of the model's files with its
// size and SHA-256, once the model's own loader has taken the folder as that model's network;
// otherwise a sentence for the user that says what is wrong.
[[nodiscard]] std::expected<std::vector<models::FolderFile>, std::string> check_model_folder(const models::ModelCatalogEntry& entry,
                                                                                           const std::filesystem::path& folder);

}  // namespace velto_asr
