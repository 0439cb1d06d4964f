#pragma once
// What the two batch engines share: the facts fixed at load (model id, providers, the chosen
// provider, folder size, requested accelerator), the first steps of their loaders and the
// engine itself, which differs only in the runner's model.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_asr/models.hpp"

namespace velto_asr {

struct BatchEngineFacts {
  std::string model_id;
  std::vector<ExecutionProvider> providers;  // always [Cpu]
  ExecutionProvider execution_provider;
  std::optional<std::uint32_t> size_mib;
  AcceleratorChoice accelerator = AcceleratorChoice::Auto;

  // Device label: the requested accelerator's name ("auto" for automatic choice).
  EnginePlacement placement() const;
  AsrTranscript transcript(std::string text, std::vector<TranscriptPiece> pieces, std::string backend) const;
};

struct BatchLoad {
  std::filesystem::path folder;
  BatchEngineFacts facts;
};

// Resolves (and fetches) the entry's folder, measures it and selects the provider for the
// choice, in that order.
[[nodiscard]] std::expected<BatchLoad, AsrError> prepare_batch_load(const models::ModelCatalogEntry& entry, std::string_view model_id,
                                                      AcceleratorChoice choice);

// The loaders' wording for a folder the runner could not load.
std::string unloadable_folder_text(std::string_view what, std::string_view model_id,
                                   const std::filesystem::path& folder, std::string_view runner_error);

// A whole-clip engine over one runner's loaded model. `Runner` gives the model type
// (`Model`), the engine's name (`kName`) and how one clip becomes a transcript
// (`transcribe(Model&, samples, facts)`).
template <class Runner>
class BatchEngine final : public AsrEngine {
 public:
  using Model = typename Runner::Model;

  BatchEngine(Model model, BatchEngineFacts facts) : model_(std::move(model)), facts_(std::move(facts)) {}

  std::string_view name() const override { return Runner::kName; }
  std::string_view model_id() const override { return facts_.model_id; }
  EnginePlacement placement() const override { return facts_.placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return facts_.size_mib; }
  bool is_batch() const override { return true; }
  [[nodiscard]] std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override {
    return Runner::transcribe(model_, samples, facts_);
  }

 private:
  Model model_;
  BatchEngineFacts facts_;
};

}  // namespace velto_asr
