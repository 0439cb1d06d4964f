#pragma once
// What the two batch engines share: the facts fixed at load (model id, providers, the chosen
// provider, folder size, requested accelerator) and the first steps of their loaders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace velto_asr
