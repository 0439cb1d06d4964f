#pragma once
// "murrow-tdt": the multilingual token-and-duration transducer behind the engine interface.
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "murrow/tdt/model.hpp"
#include "velto_asr/batch_engine.hpp"
#include "velto_asr/engine.hpp"
#include "velto_asr/models.hpp"

namespace velto_asr {

struct MurrowTdtRunner {
  using Model = murrow::tdt::TdtModel;
  static constexpr std::string_view kName = "murrow-tdt";
  [[nodiscard]] static std::expected<AsrTranscript, AsrError> transcribe(Model& model, std::span<const float> samples,
                                                           const BatchEngineFacts& facts);
};
using MurrowTdtEngine = BatchEngine<MurrowTdtRunner>;

// Looks the id up in the catalogue, resolves (and fetches) its folder and loads it.
[[nodiscard]] std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(std::string_view model_id,
                                                                            AcceleratorChoice choice);
[[nodiscard]] std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice);

}  // namespace velto_asr
