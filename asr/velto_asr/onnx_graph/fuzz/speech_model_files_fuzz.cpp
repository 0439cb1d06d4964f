// What the engines read from a model folder before any inference session exists, over
// arbitrary bytes: the carried encoder graph's check and weight-location rewrite, and both
// vocab.txt readers. No input may crash, hang, leak or read past its buffer; a graph that
// rewrites splits into whole fields and rewrites to itself again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "murrow/tdt/model.hpp"
#include "scrivel/decode/tokens.hpp"
#include "velto_asr/onnx_graph/onnx_graph.hpp"
#include "velto_base/logging/filter.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace fs = std::filesystem;
namespace graph = velto_asr::onnx_graph;

constexpr std::string_view kEncoder = "the export";
constexpr std::string_view kWeights = "encoder.onnx.data";

using velto_base::testing::fuzz_fail;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz_fail("could not write " + path.string());
}

// A model folder in memory where there is one, holding an export and its weights file.
const fs::path& folder() {
  // Removed when the run ends; a crash leaves it for a look.
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder dir{[] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "velto-model-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fuzz_fail("no temporary folder");
    write_file(fs::path(tmpl) / "encoder.onnx", kEncoder);
    write_file(fs::path(tmpl) / kWeights, "weights");
    velto_base::logging::install_filter(*velto_base::logging::Filter::parse("off"));
    return fs::path(tmpl);
  }()};
  return dir.path;
}

void check_graph(graph::Bytes bytes) {
  auto fields = graph::split_fields(bytes);
  if (fields) {
    std::size_t covered = 0;
    for (const auto& f : *fields) {
      if (f.bytes.data() != bytes.data() + covered) fuzz_fail("fields do not follow each other");
      covered += f.bytes.size();
    }
    if (covered != bytes.size()) fuzz_fail("fields do not cover the message");
  }

  auto rewritten = graph::rewrite_weight_locations(bytes, kWeights);
  if (rewritten) {
    if (!graph::split_fields(*rewritten)) fuzz_fail("the rewritten graph does not split");
    auto again = graph::rewrite_weight_locations(*rewritten, kWeights);
    if (!again || *again != *rewritten) fuzz_fail("rewriting is not stable");
  }

  // The checker, with the digests pinned to this export and this graph.
  graph::Batch2Graph carried{bytes, graph::sha256_hex(graph::Bytes(reinterpret_cast<const std::uint8_t*>(kEncoder.data()),
                                                                   kEncoder.size())),
                             graph::sha256_hex(bytes)};
  auto prepared = graph::prepare_batch2_graph(folder(), carried);
  if (bytes.empty()) {
    if (prepared) fuzz_fail("an empty graph was prepared");
    return;
  }
  if (prepared.has_value() != rewritten.has_value()) fuzz_fail("the checker and the rewriter disagree");
  if (prepared && prepared->bytes != *rewritten) fuzz_fail("the checker rewrote otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_graph(graph::Bytes(data, size));

  const fs::path vocab = folder() / "vocab.txt";
  write_file(vocab, text);
  if (auto read = murrow::tdt::read_vocabulary(vocab)) {
    if (read->pieces.size() > murrow::tdt::kMaxTokenId + 1) fuzz_fail("a vocabulary beyond the largest id");
    if (!read->pieces.empty() && read->blank_id >= read->pieces.size()) fuzz_fail("the blank outside the vocabulary");
  }
  if (auto read = scrivel::decode::load_vocabulary(vocab)) {
    if (read->tokens.size() > scrivel::decode::kMaxTokenId + 1) fuzz_fail("a vocabulary beyond the largest id");
    if (read->blank_found && static_cast<std::size_t>(read->blank_id) >= read->tokens.size()) fuzz_fail("the blank outside the vocabulary");
  }
  return 0;
}
