#pragma once
// "murrow-tdt": the multilingual token-and-duration transducer behind the engine interface.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "murrow/tdt/model.hpp"
#include "velto_asr/engine.hpp"
#include "velto_asr/models.hpp"

namespace velto_asr {

class MurrowTdtEngine final : public AsrEngine {
 public:
  MurrowTdtEngine(murrow::tdt::TdtModel model, std::string model_id, std::vector<ExecutionProvider> providers,
                  ExecutionProvider execution_provider, std::optional<std::uint32_t> size_mib,
                  AcceleratorChoice accelerator);

  std::string_view name() const override { return "murrow-tdt"; }
  std::string_view model_id() const override { return model_id_; }
  EnginePlacement placement() const override;
  std::optional<std::uint32_t> model_size_mib() const override { return size_mib_; }
  bool is_batch() const override { return true; }
  std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override;

 private:
  murrow::tdt::TdtModel model_;
  std::string model_id_;
  std::vector<ExecutionProvider> providers_;
  ExecutionProvider execution_provider_;
  std::optional<std::uint32_t> size_mib_;
  AcceleratorChoice accelerator_;
};

// Looks the id up in the catalogue, resolves (and fetches) its folder and loads it.
std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(std::string_view model_id,
                                                                            AcceleratorChoice choice);
std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice);

}  // namespace velto_asr
