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

class MurrowTdtEngine final : public AsrEngine {
 public:
  MurrowTdtEngine(murrow::tdt::TdtModel model, BatchEngineFacts facts)
      : model_(std::move(model)), facts_(std::move(facts)) {}

  std::string_view name() const override { return "murrow-tdt"; }
  std::string_view model_id() const override { return facts_.model_id; }
  EnginePlacement placement() const override { return facts_.placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return facts_.size_mib; }
  bool is_batch() const override { return true; }
  [[nodiscard]] std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override;

 private:
  murrow::tdt::TdtModel model_;
  BatchEngineFacts facts_;
};

// Looks the id up in the catalogue, resolves (and fetches) its folder and loads it.
[[nodiscard]] std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(std::string_view model_id,
                                                                            AcceleratorChoice choice);
[[nodiscard]] std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice);

}  // namespace velto_asr
