/*
 * Turns a model folder into a running engine. load_nemotron_parts reads the tokenizer first,
 * because the number of its pieces becomes the blank id, then load_nemotron_engine builds the
 * encoder and decoder sessions, reads the cache sizes from the encoder and starts the engine. A
 * two-grain graph that fails to load costs a warning and the pairing, while a failure of the other
 * steps is returned as an error. Of the model loaders, one builds a single streaming engine from
 * the parts and the other keeps them in a shared object that opens engines on demand.
 */
#include "velto_asr/nemotron/loading.hpp"

#include <limits>

#include <fmt/format.h>
#include <fmt/std.h>
#include <onnxruntime_cxx_api.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/onnx/session_options.hpp"
#include "velto_asr/nemotron/log_target.hpp"

namespace velto_asr::nemotron {
namespace {

// A session built from bytes has no file path from which onnxruntime could find external weights,
// so this session option names their folder.
constexpr char kExternalFolderKey[] = "session.model_external_initializers_file_folder_path";

std::string folder_text(const std::filesystem::path& p) { return p.string(); }

AsrError load_failed(std::string_view model_id, const std::filesystem::path& folder, const RunnerError& e) {
  return AsrError::inference_failed(fmt::format("failed to load nemotron-speech-streaming model \"{}\" from {}: {}",
                                                model_id, folder_text(folder), e.display()));
}

// Reads the cache sizes from the encoder's declared inputs; refuses the multilingual export.
[[nodiscard]] std::expected<void, RunnerError> read_encoder_dims(Ort::Session& encoder, NemotronDims& dims) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < encoder.GetInputCount(); ++i) {
      const std::string name = encoder.GetInputNameAllocated(i, allocator).get();
      // The check sits inside the loop, ahead of the tensor and rank filters below, so the input
      // is refused whatever its type or shape.
      if (name == "prompt_index") {
        return std::unexpected(RunnerError::config(
            "the loaded Nemotron export is the multilingual variant (its encoder exposes prompt_index), which the "
            "application's streaming loop does not drive; use the English-only nemotron-speech-streaming-en-0.6b "
            "artifact instead"));
      }
      auto type = encoder.GetInputTypeInfo(i);
      if (type.GetONNXType() != ONNX_TYPE_TENSOR) continue;
      const auto shape = type.GetTensorTypeAndShapeInfo().GetShape();
      if (shape.size() != 4) continue;
      // A dimension without a fixed size is reported as -1; it is passed over and the field keeps
      // the default it had in NemotronDims.
      auto take = [](std::int64_t d, std::uint64_t& into) {
        if (d > 0) into = static_cast<std::uint64_t>(d);
      };
      // The layout is layers, batch, cached steps, width. An input declared as [2, 1, 4, 8] gives
      // 2 layers, a channel cache of 4 and a width of 8. new_encoder_cache builds its arrays in
      // the same order.
      if (name == "cache_last_channel") {
        take(shape[0], dims.encoder_layers);
        take(shape[2], dims.channel_cache_len);
        take(shape[3], dims.model_width);
      } else if (name == "cache_last_time") {
        // Here the last two axes are swapped, width before steps, so the cache length is at index
        // 3; the layers and the width were already taken from the other cache.
        take(shape[3], dims.time_cache_len);
      }
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }
  return {};
}

// Errors are plain text here, because the caller does not pass them on: it logs the text and keeps
// it as the reason for running without pairs.
[[nodiscard]] std::expected<std::unique_ptr<Ort::Session>, std::string> load_batch2_encoder(const std::filesystem::path& folder,
                                                                             const onnx_graph::Batch2Graph& graph) {
  auto prepared = onnx_graph::prepare_batch2_graph(folder, graph);
  if (!prepared) return std::unexpected(prepared.error());
  auto options = streaming_session_options();
  if (!options) return std::unexpected(options.error().display());
  const std::string weights_folder = prepared->weights_folder.string();
  // AddConfigEntry takes a C string, which would end at the first NUL and name a different folder.
  if (weights_folder.find('\0') != std::string::npos) {
    return std::unexpected(std::string("the weights folder contains a NUL character"));
  }
  try {
    options->AddConfigEntry(kExternalFolderKey, weights_folder.c_str());
    return std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), prepared->bytes.data(), prepared->bytes.size(),
                                          *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// Builds fresh options at each call. The encoder and the decoder each get their own, and
// load_batch2_encoder can add its folder entry without changing those of another session.
std::expected<Ort::SessionOptions, RunnerError> streaming_session_options() {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected(RunnerError::runtime(options.error()));
  try {
    options->SetGraphOptimizationLevel(velto_base::onnx::kOptimizeLayout);
    options->SetIntraOpNumThreads(4);
    options->SetInterOpNumThreads(1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }
  return std::move(*options);
}

std::expected<std::unique_ptr<Ort::Session>, RunnerError> load_plain_encoder(const std::filesystem::path& folder) {
  auto options = streaming_session_options();
  if (!options) return std::unexpected(options.error());
  try {
    // Loading by path lets onnxruntime look for the external weights beside the model, so no
    // folder entry is needed as in load_batch2_encoder.
    return std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (folder / "encoder.onnx").c_str(), *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }
}

std::expected<EngineLoad, RunnerError> load_nemotron_engine(const std::filesystem::path& folder, std::uint64_t pieces,
                                                            const onnx_graph::Batch2Graph* batch2) {
  // Looking for both files first gives an error that names the missing one, before the costly
  // encoder load. A link whose target is gone counts as missing, since the status is that of the
  // target.
  for (const char* file : {"encoder.onnx", "decoder_joint.onnx"}) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder / file, ec);  // follows links
    if (ec || !std::filesystem::exists(status)) {
      return std::unexpected(RunnerError::config(fmt::format("Missing {} in {}", file, folder_text(folder))));
    }
  }

  std::unique_ptr<Ort::Session> encoder;
  std::optional<std::string> batch2_failure;
  // Failure here is not fatal: the text is kept for the statistics and the encoder stays null,
  // which sends control to the plain encoder below.
  if (batch2) {
    auto loaded = load_batch2_encoder(folder, *batch2);
    if (loaded) {
      encoder = std::move(*loaded);
    } else {
      velto_base::logging::warn(kTarget, "the batch-2 encoder graph did not load; decoding one grain per call",
                                {{"error", loaded.error()}});
      batch2_failure = loaded.error();
    }
  }
  // Must be read before the fallback fills `encoder`; afterwards the pointer is set in both cases
  // and no longer tells which graph was loaded.
  const bool pairing = encoder != nullptr;
  if (!encoder) {
    auto plain = load_plain_encoder(folder);
    if (!plain) return std::unexpected(plain.error());
    encoder = std::move(*plain);
  }

  NemotronDims dims;
  dims.vocab_bound = pieces;
  // The blank comes right after the last piece: with 29 pieces the tokens are 0 to 28 and the
  // blank is 29.
  dims.blank_id = pieces;
  if (auto read = read_encoder_dims(*encoder, dims); !read) return std::unexpected(read.error());

  auto options = streaming_session_options();
  if (!options) return std::unexpected(options.error());
  std::unique_ptr<Ort::Session> decoder;
  try {
    decoder = std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (folder / "decoder_joint.onnx").c_str(),
                                             *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }

  auto runner = std::make_unique<OnnxNemotronRunner>(std::move(encoder), std::move(decoder), dims);
  auto stats = std::make_shared<Batch2Stats>();
  velto_base::sync::UniqueLock stats_lock(stats->mutex);
  if (pairing) {
    stats->status = Batch2Status::Active;
  } else if (batch2) {
    stats->status = Batch2Status::Failed;
    stats->reason = batch2_failure;
  } else {
    stats->status = Batch2Status::NotRequested;
  }
  // The lock refers to a mutex inside the statistics, so it must be released before the pointer to
  // them is moved into the engine, which may use or drop them.
  stats_lock.unlock();
  auto handle = start_nemotron_engine(std::move(runner), pairing, std::move(stats));
  if (!handle) return std::unexpected(handle.error());
  return EngineLoad{std::move(*handle), dims};
}

std::expected<NemotronParts, RunnerError> load_nemotron_parts(const std::filesystem::path& folder,
                                                              const onnx_graph::Batch2Graph* batch2) {
  auto vocabulary = murrow::read_tokenizer_model(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  auto engine = load_nemotron_engine(folder, vocabulary->size(), batch2);
  if (!engine) return std::unexpected(engine.error());
  auto filterbank = std::make_shared<const murrow::MelFilterbank>(streaming_filterbank());
  // The tag tokens have to be collected before the return statement below moves the vocabulary
  // away.
  auto suppressed = std::make_shared<const std::vector<std::uint64_t>>(murrow::language_tag_tokens(*vocabulary));
  return NemotronParts{std::move(engine->handle),
                       std::make_shared<const murrow::Vocabulary>(std::move(*vocabulary)), std::move(filterbank),
                       std::move(suppressed), engine->dims};
}

std::expected<std::unique_ptr<NemotronStreamingEngine>, AsrError> load_nemotron_model(
    const std::filesystem::path& folder, std::string_view model_id) {
  // The size is informative: an absent value is handed on as it is and does not stop the load.
  const auto size = dir_size_mib(folder);
  auto parts = load_nemotron_parts(folder, nullptr);
  if (!parts) return std::unexpected(load_failed(model_id, folder, parts.error()));
  return std::make_unique<NemotronStreamingEngine>(*parts, std::string(model_id), size);
}

NemotronSharedModel::NemotronSharedModel(std::string model_id, std::optional<std::uint32_t> size_mib,
                                         NemotronParts parts)
    : model_id_(std::move(model_id)), size_mib_(size_mib), parts_(std::move(parts)) {}

// The parts stay in this object, so it can be called once for each track, and the engines opened
// this way share one engine handle.
std::unique_ptr<StreamingAsrEngine> NemotronSharedModel::open_track_engine() const {
  return std::make_unique<NemotronStreamingEngine>(parts_, model_id_, size_mib_);
}

Batch2Snapshot NemotronSharedModel::batch2_snapshot() const {
  const auto& stats = *parts_.engine->stats();
  // All fields are copied under one lock, so the counts and times belong to the same moment.
  // Division drops the remainder: 1999 microseconds become 1 ms.
  velto_base::sync::LockGuard lock(stats.mutex);
  return Batch2Snapshot{stats.reason,
                        stats.status,
                        stats.failed_while_running,
                        stats.calls,
                        {stats.call_micros[0] / 1000, stats.call_micros[1] / 1000},
                        stats.waits,
                        stats.waits_paired,
                        stats.wait_micros / 1000};
}

std::expected<std::shared_ptr<NemotronSharedModel>, AsrError> load_nemotron_shared_model(
    const std::filesystem::path& folder, std::string_view model_id, const onnx_graph::Batch2Graph& batch2) {
  const auto size = dir_size_mib(folder);
  auto parts = load_nemotron_parts(folder, &batch2);
  if (!parts) return std::unexpected(load_failed(model_id, folder, parts.error()));
  return std::make_shared<NemotronSharedModel>(std::string(model_id), size, std::move(*parts));
}

std::expected<std::shared_ptr<NemotronSharedModel>, AsrError> load_nemotron_shared_model(
    const std::filesystem::path& folder, std::string_view model_id) {
  return load_nemotron_shared_model(folder, model_id, onnx_graph::stored_batch2_graph());
}

// Works without exceptions: a folder that cannot be opened gives no value, an entry that cannot be
// read is skipped, and an error while advancing ends the walk with the sum so far.
std::optional<std::uint32_t> dir_size_mib(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::uint64_t total = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const auto status = std::filesystem::status(it->path(), entry_ec);  // follows links
    if (entry_ec || !std::filesystem::is_regular_file(status)) continue;
    const auto size = std::filesystem::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    // The sum stops at the largest 64-bit value instead of wrapping round to a small one.
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + size;
  }
  if (total == 0) return std::nullopt;
  // Rounds down, so 1.5 MiB gives 1 and a folder with a few bytes gives 0, which differs from the
  // absent value for no bytes at all. The clamp keeps the narrowing cast from dropping high bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total / (1024 * 1024), 0xFFFFFFFFull));
}

}  // namespace velto_asr::nemotron
