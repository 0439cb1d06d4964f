/*
 * Loads a TDT model from a catalogue entry's folder and turns its results into the engine's
 * transcript type. The id and the engine kind are checked before prepare_batch_load, so a wrong id
 * never starts a download. Errors from the murrow library come back as inference_failed with the
 * library's own text.
 */
#include "velto_asr/murrow_tdt_engine.hpp"

#include <fmt/format.h>

#include "murrow/tdt/transcribe.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace velto_asr {

std::expected<AsrTranscript, AsrError> MurrowTdtRunner::transcribe(Model& model, std::span<const float> samples,
                                                                   const BatchEngineFacts& facts) {
  auto result = murrow::tdt::transcribe_tdt(model, std::vector<float>(samples.begin(), samples.end()), 16000, 1,
                                            std::nullopt);
  if (!result) return std::unexpected(AsrError::inference_failed(result.error().display()));
  std::vector<TranscriptPiece> pieces;
  pieces.reserve(result->pieces.size());
  // Moves only the text out of each piece, so result->text is still whole when it is moved below.
  // Times arrive in seconds and leave in milliseconds.
  for (auto& piece : result->pieces) {
    pieces.push_back({std::move(piece.text), seconds_to_ms(piece.start), seconds_to_ms(piece.end)});
  }
  return facts.transcript(std::move(result->text), std::move(pieces),
                          fmt::format("parakeet-tdt (murrow 0.3.6 / {})", velto_base::onnx::runtime_label()));
}

std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(std::string_view model_id,
                                                                            AcceleratorChoice choice) {
  return load_parakeet_tdt(models::model_catalog(), model_id, choice);
}

std::expected<std::unique_ptr<MurrowTdtEngine>, AsrError> load_parakeet_tdt(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view model_id, AcceleratorChoice choice) {
  const auto* entry = models::find_catalog_entry(catalog, model_id);
  if (!entry) return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is not a known model id", model_id)));
  // The catalogue also holds models for other engines: "nemotron-speech-streaming-en-0.6b" stops
  // here with "is a NemotronStreaming model, not murrow-tdt".
  if (entry->kind != models::EngineKind::MurrowTdt) {
    return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is a {} model, not murrow-tdt", model_id,
                                                           models::engine_kind_debug_name(entry->kind))));
  }
  auto load = prepare_batch_load(*entry, model_id, choice);
  if (!load) return std::unexpected(load.error());
  auto model = murrow::tdt::load_tdt_model(load->folder);
  if (!model) {
    return std::unexpected(AsrError::inference_failed(
        unloadable_folder_text("murrow tdt model", model_id, load->folder, model.error().display())));
  }
  // The engine takes over both the model and the facts, so load must not be used after this.
  return std::make_unique<MurrowTdtEngine>(std::move(*model), std::move(load->facts));
}

}  // namespace velto_asr
