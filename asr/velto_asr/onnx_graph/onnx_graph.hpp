#pragma once
// The two-grain encoder graph: checking that the model folder holds the export it was made
// from and that the carried graph is intact, and pointing its external weights at the
// weights file as it really lies on disk. A minimal protocol-buffer field reader and writer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto_asr::onnx_graph {

using Bytes = std::span<const std::uint8_t>;

std::string sha256_hex(Bytes bytes);

// One base-128 varint at `position` (advanced past it); "truncated varint" or "varint too long".
[[nodiscard]] std::expected<std::uint64_t, std::string> read_varint(Bytes bytes, std::size_t& position);

// One field of a message; the spans borrow the message's bytes.
struct PbField {
  Bytes bytes;                   // key through payload
  std::uint64_t number = 0;
  std::optional<Bytes> payload;  // length-delimited fields only
};

[[nodiscard]] std::expected<std::vector<PbField>, std::string> split_fields(Bytes message);

// Appends a length-delimited field: key, length, payload.
void append_field(std::vector<std::uint8_t>& out, std::uint64_t number, Bytes payload);

// The carried graph and its two pinned digests (SHA-256, lowercase hex).
struct Batch2Graph {
  Bytes bytes;
  std::string export_digest;  // of the encoder.onnx the graph was made from
  std::string graph_digest;   // of the graph itself
};

// The graph this build carries. It is made from the real model's export, which cannot be
// produced here, so this build carries none and the engine decodes one grain per call.
Batch2Graph stored_batch2_graph();

struct PreparedGraph {
  std::vector<std::uint8_t> bytes;
  std::filesystem::path weights_folder;
};

// Checks the folder's encoder.onnx and the graph against their digests and rewrites the
// graph's external-data locations to name the weights file; fails with a sentence.
[[nodiscard]] std::expected<PreparedGraph, std::string> prepare_batch2_graph(const std::filesystem::path& model_folder,
                                                               const Batch2Graph& graph);

// Every external-data "location" of every initializer made `weights_name`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rewrite_weight_locations(Bytes model, std::string_view weights_name);

// A Windows extended-length drive path ("\\?\C:\...") without its prefix; others unchanged.
std::string strip_extended_drive_prefix(std::string path);

}  // namespace velto_asr::onnx_graph
