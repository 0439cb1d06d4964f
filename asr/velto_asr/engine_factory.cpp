/*
 * Finds the catalogue entry for a model id and hands it to the loader of its kind, returning the
 * engine through the common interface. Each step that can fail returns its error at once, so a
 * caller gets either a loaded engine or one sentence saying why not. The folder check runs the
 * same model loaders on a folder the user offers, but keeps only their verdict and the file list.
 */
#include "velto_asr/engine_factory.hpp"

#include <fmt/format.h>

#include "scrivel/onnx/session.hpp"
#include "murrow/tdt/model.hpp"
#include "velto_asr/murrow_tdt_engine.hpp"
#include "velto_asr/batch_engine.hpp"
#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/parakeet_onnx_engine.hpp"

namespace velto_asr {

namespace {

// The quantization a parakeet entry names, as its loader and the folder check both take it.
std::expected<scrivel::onnx::Quantization, std::string> parakeet_quantization(const models::ModelCatalogEntry& entry) {
  // 0 is Int8 and 1 is Int4; any other value is an error rather than a default, so an entry that
  // leaves the choice open is not loaded with a guessed one.
  switch (entry.parakeet_quantization) {
    case 0: return scrivel::onnx::Quantization::Int8;
    case 1: return scrivel::onnx::Quantization::Int4;
    default:
      return std::unexpected(fmt::format(
          "\"{}\" has no parakeet_quantization set -- a whisper.cpp-shaped registry entry reached the murrow loader, "
          "which cannot honestly choose a quantization for it",
          entry.id));
  }
}

}  // namespace

std::expected<std::unique_ptr<AsrEngine>, AsrError> create_engine(std::string_view model_id, AcceleratorChoice choice) {
  return create_engine(models::model_catalog(), model_id, choice);
}

std::expected<std::unique_ptr<AsrEngine>, AsrError> create_engine(std::span<const models::ModelCatalogEntry> catalog,
                                                                  std::string_view requested, AcceleratorChoice choice) {
  // From here on the resolved id is used, not the requested one: the lookup, the error texts and
  // the loaders all get it.
  const std::string id = models::resolve_retired_model_id(requested);
  const auto* entry = models::find_catalog_entry(catalog, id);
  if (!entry) {
    // The message lists every id of the catalogue, entries that are not enabled included.
    std::string known;
    for (const auto& e : catalog) {
      if (!known.empty()) known += ", ";
      known += e.id;
    }
    return std::unexpected(
        AsrError::not_found(fmt::format("\"{}\" is not a known model id (known ids: {})", id, known)));
  }
  // Checked before any loader resolves the folder, so a disabled entry causes no download.
  if (!entry->enabled) return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is registered but not enabled", id)));

  switch (entry->kind) {
    case models::EngineKind::Parakeet: {
      auto engine = load_parakeet_onnx(catalog, id, choice);
      if (!engine) return std::unexpected(engine.error());
      return std::unique_ptr<AsrEngine>(std::move(*engine));
    }
    case models::EngineKind::MurrowTdt: {
      auto engine = load_parakeet_tdt(catalog, id, choice);
      if (!engine) return std::unexpected(engine.error());
      return std::unique_ptr<AsrEngine>(std::move(*engine));
    }
    // The accelerator choice plays no part here; the streaming loader gets only the folder and the
    // id.
    case models::EngineKind::NemotronStreaming: {
      auto folder = models::resolve_entry_dir(*entry);
      if (!folder) return std::unexpected(folder.error());
      auto engine = nemotron::load_nemotron_model(*folder, id);
      if (!engine) return std::unexpected(engine.error());
      return std::unique_ptr<AsrEngine>(std::move(*engine));
    }
  }
  // Every case above returns, so this is reached only by a kind value outside the enumeration.
  return std::unexpected(AsrError::not_found(fmt::format("\"{}\" has an unknown engine kind", id)));
}

std::expected<std::unique_ptr<ParakeetOnnxEngine>, AsrError> load_parakeet_onnx(
    std::span<const models::ModelCatalogEntry> catalog, std::string_view id, AcceleratorChoice choice) {
  using scrivel::onnx::RunnerAccelerator;
  const auto* entry = models::find_catalog_entry(catalog, id);
  if (!entry) return std::unexpected(AsrError::not_found(fmt::format("\"{}\" is not a known model id", id)));
  // create_engine has already matched the kind, but this loader can also be called directly with
  // any id.
  if (entry->kind != models::EngineKind::Parakeet) {
    return std::unexpected(AsrError::not_found(
        fmt::format("\"{}\" is a {} model, not parakeet", id, models::engine_kind_debug_name(entry->kind))));
  }
  // The folder is resolved, and fetched if need be, before the accelerator mapping and the
  // quantization are looked at, so a failure in either can come after a download.
  auto load = prepare_batch_load(*entry, id, choice);
  if (!load) return std::unexpected(load.error());
  // This refers into load->facts, which the last line moves into the engine; it must not be used
  // after that.
  const ExecutionProvider& provider = load->facts.execution_provider;

  RunnerAccelerator accelerator = RunnerAccelerator::Cpu;
  switch (provider.kind()) {
    case ExecutionProvider::Kind::Cpu: accelerator = RunnerAccelerator::Cpu; break;
    case ExecutionProvider::Kind::Cuda: accelerator = RunnerAccelerator::Cuda; break;
    case ExecutionProvider::Kind::DirectMl: accelerator = RunnerAccelerator::DirectMl; break;
    case ExecutionProvider::Kind::CoreMl: accelerator = RunnerAccelerator::CoreMl; break;
    // These have no counterpart in RunnerAccelerator. As long as prepare_batch_load offers only
    // Cpu, asking for Metal or Vulkan already fails there; this branch matters once that list
    // grows.
    case ExecutionProvider::Kind::Metal:
    case ExecutionProvider::Kind::Vulkan:
    case ExecutionProvider::Kind::Other:
      return std::unexpected(AsrError::unsupported_backend(fmt::format(
          "{} has no accelerator mapping in the inference runtime; the parakeet runner only understands Cpu, Cuda, "
          "CoreMl and DirectMl",
          execution_provider_debug_name(provider))));
  }
  // The setting belongs to the runner, not to the model about to be loaded. It is made before the
  // load and stays in place when a later step fails.
  scrivel::onnx::set_runner_accelerator(accelerator);

  const auto quantization = parakeet_quantization(*entry);
  if (!quantization) return std::unexpected(AsrError::not_found(quantization.error()));
  auto model = scrivel::onnx::load_onnx_model(load->folder, *quantization);
  if (!model) {
    // A folder that does not load is reported as InferenceFailed, with the advice to delete it and
    // download again.
    return std::unexpected(AsrError::inference_failed(
        unloadable_folder_text("parakeet model", id, load->folder, model.error().display())));
  }
  return std::make_unique<ParakeetOnnxEngine>(std::move(*model), std::move(load->facts));
}

std::expected<std::vector<models::FolderFile>, std::string> check_model_folder(const models::ModelCatalogEntry& entry,
                                                                               const std::filesystem::path& folder) {
  const auto names = models::model_file_names(entry);
  // The list is read before the trial load and returned unchanged once the loader has accepted the
  // folder.
  auto files = models::read_folder_files(folder, names);
  if (!files) return std::unexpected(files.error());
  // The loader reads the folder as it would for a dictation: a file that is not the model's
  // network, or not the network of this model, is refused with what differs.
  std::string refused;
  switch (entry.kind) {
    case models::EngineKind::NemotronStreaming:
      // The loaded engine lives only as long as this if statement; the check needs the error text
      // and nothing else.
      if (auto engine = nemotron::load_nemotron_model(folder, entry.id); !engine) refused = engine.error().text;
      break;
    case models::EngineKind::MurrowTdt:
      if (auto model = murrow::tdt::load_tdt_model(folder); !model) refused = model.error().display();
      break;
    case models::EngineKind::Parakeet: {
      const auto q = parakeet_quantization(entry);
      if (!q) {
        refused = q.error();
      } else if (auto model = scrivel::onnx::load_onnx_model(folder, *q); !model) {
        refused = model.error().display();
      }
      break;
    }
  }
  // Empty text stands for an accepted folder, so this relies on each loader's error carrying a
  // message.
  if (!refused.empty()) {
    return std::unexpected(fmt::format("The files in {} are not the {} speech model: {}", folder.string(), entry.tier, refused));
  }
  return files;
}

// The choice is captured by value and the function sits behind a shared pointer, so copies of the
// loader share one callable. Nothing is loaded or checked until it is called; each call then looks
// in the built-in catalogue and creates a new engine.
EngineLoader make_engine_loader(AcceleratorChoice choice) {
  return std::make_shared<const std::function<std::expected<std::unique_ptr<AsrEngine>, AsrError>(std::string_view)>>(
      [choice](std::string_view model_id) { return create_engine(model_id, choice); });
}

}  // namespace velto_asr
