#include "velto_asr/murrow_tdt_engine.hpp"

#include <fmt/format.h>

#include "murrow/tdt/transcribe.hpp"
#include "velto_asr/nemotron/loading.hpp"
#include "velto_core/onnx/session_options.hpp"

namespace velto_asr {

MurrowTdtEngine::MurrowTdtEngine(murrow::tdt::TdtModel model, std::string model_id,
                                 std::vector<ExecutionProvider> providers, ExecutionProvider execution_provider,
                                 std::optional<std::uint32_t> size_mib, AcceleratorChoice accelerator)
    : model_(std::move(model)),
      model_id_(std::move(model_id)),
      providers_(std::move(providers)),
      execution_provider_(std::move(execution_provider)),
      size_mib_(size_mib),
      accelerator_(accelerator) {}

EnginePlacement MurrowTdtEngine::placement() const {
  return {std::string(accelerator_choice_name(accelerator_)), clone_provider_list(providers_), execution_provider_};
}

std::expected<AsrTranscript, AsrError> MurrowTdtEngine::transcribe(std::span<const float> samples) {
  auto result = murrow::tdt::transcribe_tdt(model_, std::vector<float>(samples.begin(), samples.end()), 16000, 1,
                                            std::nullopt);
  if (!result) return std::unexpected(AsrError::inference_failed(result.error().display()));
  AsrTranscript transcript;
  transcript.text = std::move(result->text);
  transcript.pieces.reserve(result->pieces.size());
  for (auto& piece : result->pieces) {
    transcript.pieces.push_back({std::move(piece.text), seconds_to_ms(piece.start), seconds_to_ms(piece.end)});
  }
  transcript.backend = fmt::format("parakeet-tdt (murrow 0.3.6 / {})", velto_core::onnx::runtime_label());
  transcript.model_id = model_id_;
  transcript.execution_provider = execution_provider_;
  return transcript;
}

std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(std::string_view model_id,
                                                                            AcceleratorChoice choice) {
  return load_parakeet_tdt(models::model_catalog(), model_id, choice);
}

std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice) {
  const auto* entry = models::find_catalog_entry(catalog, model_id);
  if (!entry) return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is not a known model id", model_id)));
  if (entry->kind != models::EngineKind::MurrowTdt) {
    return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is a {} model, not murrow-tdt", model_id,
                                                           models::engine_kind_debug_name(entry->kind))));
  }
  auto folder = models::resolve_model_dir(*entry);
  if (!folder) return std::unexpected(folder.error());
  const auto size = nemotron::dir_size_mib(*folder);
  std::vector<ExecutionProvider> providers = {ExecutionProvider::Kind::Cpu};
  auto provider = select_execution_provider(choice, providers);
  if (!provider) return std::unexpected(provider.error());
  auto model = murrow::tdt::load_tdt_model(*folder);
  if (!model) {
    return std::unexpected(AsrError::inference_failed(fmt::format(
        "failed to load murrow tdt model \"{}\" from {}: {} — if this model was working before, the cached files may "
        "be corrupt or truncated; delete the directory to force a re-download: rm -r {}",
        model_id, folder->string(), model.error().display(), folder->string())));
  }
  return std::make_unique<MurrowTdtEngine>(std::move(*model), std::string(model_id), std::move(providers),
                                           std::move(*provider), size, choice);
}

}  // namespace velto_asr
