#pragma once
// Loading a streaming model folder (encoder.onnx with encoder.onnx.data, decoder_joint.onnx,
// tokenizer.model) into a running engine: one private load per dictation, or one shared
// load per meeting on which each track opens its own engine.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velto_asr/engine.hpp"
#include "velto_asr/nemotron/engine_thread.hpp"
#include "velto_asr/nemotron/stream.hpp"
#include "velto_asr/nemotron/streaming_engine.hpp"
#include "velto_asr/onnx_graph/onnx_graph.hpp"

namespace Ort {
struct Session;
struct SessionOptions;
}  // namespace Ort

namespace velto_asr::nemotron {

struct EngineLoad {
  std::shared_ptr<NemotronEngineHandle> handle;
  NemotronDims dims;
};

// Session options of every streaming session: layout-level optimisation, 4 intra-op threads,
// 1 inter-op thread, CPU only.
[[nodiscard]] std::expected<Ort::SessionOptions, RunnerError> streaming_session_options();
[[nodiscard]] std::expected<std::unique_ptr<Ort::Session>, RunnerError> load_plain_encoder(const std::filesystem::path& folder);

// `batch2` asks for two-grain calls with that graph; without it the engine never pairs.
[[nodiscard]] std::expected<EngineLoad, RunnerError> load_nemotron_engine(const std::filesystem::path& folder, std::uint64_t pieces,
                                                            const onnx_graph::Batch2Graph* batch2);
[[nodiscard]] std::expected<NemotronParts, RunnerError> load_nemotron_parts(const std::filesystem::path& folder,
                                                              const onnx_graph::Batch2Graph* batch2);

// The dictation path: private parts, no two-grain graph.
[[nodiscard]] std::expected<std::unique_ptr<NemotronStreamingEngine>, AsrError> load_nemotron_model(
    const std::filesystem::path& folder, std::string_view model_id);

// A copy of the engine's two-grain statistics, times in whole milliseconds.
struct Batch2Snapshot {
  std::optional<std::string> reason;
  Batch2Status status = Batch2Status::NotRequested;
  bool failed_while_running = false;
  std::array<std::uint64_t, 2> calls{};
  std::array<std::uint64_t, 2> call_ms{};
  std::uint64_t waits = 0;
  std::uint64_t waits_paired = 0;
  std::uint64_t wait_ms = 0;
};

// One load shared by a meeting's two tracks.
class NemotronSharedModel {
 public:
  NemotronSharedModel(std::string model_id, std::optional<std::uint32_t> size_mib, NemotronParts parts);

  std::string_view model_id() const { return model_id_; }
  EnginePlacement placement() const { return cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const { return size_mib_; }
  std::unique_ptr<StreamingAsrEngine> open_track_engine() const;
  Batch2Snapshot batch2_snapshot() const;

 private:
  std::string model_id_;
  std::optional<std::uint32_t> size_mib_;
  NemotronParts parts_;
};

// The meeting path: shared parts with the two-grain graph this build carries.
[[nodiscard]] std::expected<std::shared_ptr<NemotronSharedModel>, AsrError> load_nemotron_shared_model(
    const std::filesystem::path& folder, std::string_view model_id);
// The same with a given graph.
[[nodiscard]] std::expected<std::shared_ptr<NemotronSharedModel>, AsrError> load_nemotron_shared_model(
    const std::filesystem::path& folder, std::string_view model_id, const onnx_graph::Batch2Graph& batch2);

// The folder's direct files in whole MiB; absent for an empty or unreadable folder.
std::optional<std::uint32_t> dir_size_mib(const std::filesystem::path& folder);

}  // namespace velto_asr::nemotron
