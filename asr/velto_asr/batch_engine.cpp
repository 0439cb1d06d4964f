/*
 * Carries out the loading steps the batch engines share and words their load failure. A catalogue
 * entry becomes a folder plus the facts the engine keeps; the same facts later label its placement
 * and its transcripts, so both report the provider chosen at load.
 */
#include "velto_asr/batch_engine.hpp"

#include <fmt/format.h>

#include "velto_asr/nemotron/loading.hpp"

namespace velto_asr {
namespace {

// The folder as one shell word, so the advice can be pasted as it stands whatever the path.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so it closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

EnginePlacement BatchEngineFacts::placement() const {
  return {std::string(accelerator_choice_name(accelerator)), clone_provider_list(providers), execution_provider};
}

AsrTranscript BatchEngineFacts::transcript(std::string text, std::vector<TranscriptPiece> pieces,
                                           std::string backend) const {
  return {std::move(text), std::move(pieces), std::move(backend), model_id, execution_provider};
}

std::expected<BatchLoad, AsrError> prepare_batch_load(const models::ModelCatalogEntry& entry, std::string_view model_id,
                                                      AcceleratorChoice choice) {
  auto folder = models::resolve_entry_dir(entry);
  if (!folder) return std::unexpected(folder.error());
  BatchLoad load;
  load.folder = std::move(*folder);
  load.facts.model_id = std::string(model_id);
  load.facts.size_mib = nemotron::dir_size_mib(load.folder);
  // With Cpu alone on offer, Auto and Cpu both settle on Cpu, and any other choice ends as an
  // UnsupportedBackend error, though only after the folder has been resolved.
  load.facts.providers = {ExecutionProvider::Kind::Cpu};
  load.facts.accelerator = choice;
  auto provider = select_execution_provider(choice, load.facts.providers);
  if (!provider) return std::unexpected(provider.error());
  load.facts.execution_provider = std::move(*provider);
  return load;
}

std::string unloadable_folder_text(std::string_view what, std::string_view model_id, const std::filesystem::path& folder,
                                   std::string_view runner_error) {
  // The path appears twice: plain where it is read, quoted where it is part of a command.
  return fmt::format(
      "failed to load {} \"{}\" from {}: {} — if this model was working before, the cached files may be corrupt or "
      "truncated; delete the directory to force a re-download: rm -r {}",
      what, model_id, folder.string(), runner_error, shell_quoted(folder.string()));
}

}  // namespace velto_asr
