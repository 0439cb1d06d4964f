/*
 * Points a carried ONNX graph at the weights file of a model folder, working on the protobuf bytes
 * without a protobuf library. prepare_batch2_graph checks the folder's export and the carried
 * graph against their digests, finds the real weights file and then calls
 * rewrite_weight_locations. That walks model, graph, initializer and external-data entry through
 * nested calls of rebuild, each of which splits a message with split_fields and writes it again.
 * Errors travel up as text, and the first one ends the work.
 */
#include "velto_asr/onnx_graph/onnx_graph.hpp"

#include <system_error>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_asr::onnx_graph {
namespace {

// Protobuf field numbers on the way down from the model to the weight location: the model's graph,
// the graph's initializers, a tensor's external-data entries, and the key and value of an entry.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphInitializer = 5;
constexpr std::uint64_t kTensorExternalData = 13;
constexpr std::uint64_t kEntryKey = 1;
constexpr std::uint64_t kEntryValue = 2;

// Writes seven bits at a time, lowest first, with the high bit set on each byte but the last. 300
// becomes 0xAC 0x02: the cast keeps the low byte of 300 | 0x80, and 300 >> 7 is 2.
void append_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string os_error(const std::error_code& ec) { return ec.message(); }

// Rebuilds a message field by field: fields with `number` and a payload go through `rebuild`,
// the others are copied byte for byte.
template <class F>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rebuild(Bytes message, std::uint64_t number, F&& rebuild_payload,
                                                              std::size_t reserve = 0) {
  auto fields = split_fields(message);
  // A message that does not split is refused as a whole, so no partly rebuilt output is handed
  // back.
  if (!fields) return std::unexpected(fields.error());
  std::vector<std::uint8_t> out;
  out.reserve(reserve ? reserve : message.size());
  for (const auto& f : *fields) {
    if (f.number == number && f.payload) {
      auto inner = rebuild_payload(*f.payload);
      if (!inner) return std::unexpected(inner.error());
      // The callback has three outcomes: an error stops the rebuild, bytes replace the payload
      // under a newly written length, and an empty optional keeps the field's original bytes.
      if (*inner) {
        append_field(out, number, **inner);
      } else {
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
      }
    } else {
      out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
  }
  return out;
}

// A rebuilt payload, or nothing when the field is to be copied as it stands.
using Rebuilt = std::optional<std::vector<std::uint8_t>>;

}  // namespace

std::string sha256_hex(Bytes bytes) {
  return velto_base::digest::sha256_hex(std::as_bytes(bytes));
}

// Reads a varint at position and moves position past it only on success, so a failed read leaves
// it on the first byte. 0xAC 0x02 gives 0x2C + (2 << 7) = 300 and moves it by two.
std::expected<std::uint64_t, std::string> read_varint(Bytes bytes, std::size_t& position) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (position + i >= bytes.size()) return std::unexpected(std::string("truncated varint"));
    const std::uint8_t b = bytes[position + i];
    // Nine bytes carry 63 bits, so only the lowest bit of the tenth has room in the value; a tenth
    // byte that announces another is an error.
    if (i == 9) {
      if (b & 0x80) return std::unexpected(std::string("varint too long"));
      value |= static_cast<std::uint64_t>(b & 0x01) << 63;
    } else {
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    }
    if ((b & 0x80) == 0) {
      position += i + 1;
      return value;
    }
  }
  return std::unexpected(std::string("varint too long"));
}

// Cuts a message into its top-level fields without descending into them. The fields are views into
// message, which must outlive them, and their bytes joined in order give the message back. An
// empty message has no fields and is not an error.
std::expected<std::vector<PbField>, std::string> split_fields(Bytes message) {
  std::vector<PbField> fields;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t start = pos;
    auto key = read_varint(message, pos);
    if (!key) return std::unexpected(key.error());
    PbField field;
    field.number = *key >> 3;
    // The low three bits of the key are the wire type. Only type 2, length-delimited, gets a
    // payload, which is how callers tell it from the number types.
    switch (*key & 7) {
      case 0: {
        auto v = read_varint(message, pos);
        if (!v) return std::unexpected(v.error());
        break;
      }
      case 1:
      case 5: {
        const std::size_t width = (*key & 7) == 1 ? 8 : 4;
        if (message.size() - pos < width) return std::unexpected(std::string("truncated fixed-width field"));
        pos += width;
        break;
      }
      case 2: {
        auto len = read_varint(message, pos);
        if (!len) return std::unexpected(len.error());
        // Compared with the bytes that remain rather than by adding to pos, since a huge length
        // could overflow the sum. The narrowing casts below rely on this check.
        if (*len > message.size() - pos) return std::unexpected(std::string("truncated field"));
        field.payload = message.subspan(pos, static_cast<std::size_t>(*len));
        pos += static_cast<std::size_t>(*len);
        break;
      }
      default:
        return std::unexpected("unsupported wire type " + std::to_string(*key & 7));
    }
    field.bytes = message.subspan(start, pos - start);
    fields.push_back(field);
  }
  return fields;
}

void append_field(std::vector<std::uint8_t>& out, std::uint64_t number, Bytes payload) {
  // A key is the field number shifted left by three bits plus the wire type, 2 here: field 5 gives
  // 42.
  append_varint(out, number * 8 + 2);
  append_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

std::expected<std::vector<std::uint8_t>, std::string> rewrite_weight_locations(Bytes model,
                                                                              std::string_view weights_name) {
  // Handles one key and value entry. The first key field decides: any key other than location
  // leaves the entry as it was, so a tensor's other external-data settings keep their bytes.
  auto entry = [&](Bytes payload) -> std::expected<Rebuilt, std::string> {
    auto fields = split_fields(payload);
    if (!fields) return std::unexpected(fields.error());
    for (const auto& f : *fields) {
      if (f.number != kEntryKey || !f.payload) continue;
      // Checked before the comparison, so a malformed key fails the whole rewrite even if it is
      // not the location.
      if (!velto_base::text::is_valid_utf8(as_text(*f.payload))) {
        return std::unexpected(std::string("an external-data key is not valid UTF-8"));
      }
      const std::string_view key(reinterpret_cast<const char*>(f.payload->data()), f.payload->size());
      if (key != "location") break;
      // The entry is built anew from just a key and a value. For the name encoder.onnx.data it
      // takes 10 bytes for the key field and 19 for the value field, 29 in all.
      std::vector<std::uint8_t> rewritten;
      append_field(rewritten, kEntryKey, as_bytes("location"));
      append_field(rewritten, kEntryValue, as_bytes(weights_name));
      return Rebuilt{std::move(rewritten)};
    }
    return Rebuilt{};
  };
  // A tensor or graph is always written again, even if no entry changed, because its length prefix
  // has to match whatever its rebuilt contents come to.
  auto tensor = [&](Bytes payload) -> std::expected<Rebuilt, std::string> {
    auto r = rebuild(payload, kTensorExternalData, entry);
    if (!r) return std::unexpected(r.error());
    return Rebuilt{std::move(*r)};
  };
  auto graph = [&](Bytes payload) -> std::expected<Rebuilt, std::string> {
    auto r = rebuild(payload, kGraphInitializer, tensor);
    if (!r) return std::unexpected(r.error());
    return Rebuilt{std::move(*r)};
  };
  return rebuild(model, kModelGraph, graph, model.size());
}

// Turns \\?\C:\models into C:\models. The drive letter and colon are required, so a path such as
// \\?\UNC\server keeps its prefix.
std::string strip_extended_drive_prefix(std::string path) {
  if (path.size() >= 6 && path.compare(0, 4, "\\\\?\\") == 0 &&
      ((path[4] >= 'A' && path[4] <= 'Z') || (path[4] >= 'a' && path[4] <= 'z')) && path[5] == ':') {
    return path.substr(4);
  }
  return path;
}

Batch2Graph stored_batch2_graph() { return Batch2Graph{}; }

std::expected<PreparedGraph, std::string> prepare_batch2_graph(const std::filesystem::path& folder,
                                                               const Batch2Graph& graph) {
  if (graph.bytes.empty()) return std::unexpected(std::string("this build carries no batch-2 encoder graph"));
  // The export the graph was made from.
  std::vector<std::uint8_t> encoder;
  {
    // The graph alone, its weights being in encoder.onnx.data: some megabytes, never near this
    // bound; a file past it is not read into memory.
    constexpr std::size_t kMaxGraphBytes = 256u << 20;
    auto read = velto_base::files::read_whole_file(folder / "encoder.onnx", kMaxGraphBytes);
    if (!read) return std::unexpected("encoder.onnx: " + os_error(read.error()));
    encoder.assign(read->begin(), read->end());
  }
  // The carried graph belongs to one exact export; with another, its tensors could refer to the
  // wrong places in the weights file.
  if (sha256_hex(encoder) != graph.export_digest) {
    return std::unexpected(std::string("the model directory's encoder.onnx is not the export the batch-2 graph was made from"));
  }
  // The weights file, followed through a link into a download cache.
  std::filesystem::path weights = folder / "encoder.onnx.data";
  std::error_code ec;
  // Looks at the link itself and does not follow it, so a dangling link passes this test and fails
  // in canonical below.
  const auto status = std::filesystem::symlink_status(weights, ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected("encoder.onnx.data: " + (ec ? os_error(ec) : std::string("No such file or directory")));
  }
  if (std::filesystem::is_symlink(status)) {
    // Both the folder and the name must be those of the link's target: a link to blobs/abc yields
    // the name abc in the folder blobs.
    auto resolved = std::filesystem::canonical(weights, ec);
    if (ec) return std::unexpected("encoder.onnx.data: " + os_error(ec));
    weights = strip_extended_drive_prefix(resolved.string());
  }
  // Its folder and name.
  if (!weights.has_parent_path()) return std::unexpected(std::string("the weights file has no folder"));
  const std::string name = weights.filename().string();
  // The name is written into the graph as text, so it has to be valid UTF-8.
  if (name.empty() || !velto_base::text::is_valid_utf8(name)) {
    return std::unexpected(std::string("the weights file has no UTF-8 name"));
  }
  // The carried graph itself.
  const std::string digest = sha256_hex(graph.bytes);
  // Hashes the graph before the rewrite, since the new location changes its bytes and with them
  // the digest.
  if (digest != graph.graph_digest) {
    return std::unexpected("the batch-2 encoder graph's digest is " + digest + ", not the pinned " + graph.graph_digest);
  }
  // The graph, its weights pointed at that file.
  auto rewritten = rewrite_weight_locations(graph.bytes, name);
  if (!rewritten) return std::unexpected(rewritten.error());
  // The rewritten location is a bare file name, so the folder is returned with the graph for the
  // name to be resolved against.
  return PreparedGraph{std::move(*rewritten), weights.parent_path()};
}

}  // namespace velto_asr::onnx_graph
