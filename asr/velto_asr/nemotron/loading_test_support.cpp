/*
 * Builds the model folder and the two-grain graph for the loading tests. SetUp makes a new folder
 * of links in the fixture's temporary directory, then reads the graph and the two digests that go
 * with it.
 */
#include "velto_asr/nemotron/loading_test_support.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_base/json/value.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::kTestModels;

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void LoadingTest::SetUp() {
  // The model folder as the hub cache leaves it: links into a folder of content-named blobs.
  folder_ = dir_.path() / "snapshot";
  const auto blobs = dir_.path() / "blobs";
  std::filesystem::create_directories(folder_);
  std::filesystem::create_directories(blobs);
  for (const char* f : {"encoder.onnx", "encoder.onnx.data", "decoder_joint.onnx", "tokenizer.model"}) {
    // The blobs have other names than the links, so code that resolved a link first and then
    // looked beside the target would not find encoder.onnx.data.
    const auto blob = blobs / (std::string("blob-") + f);
    std::filesystem::copy_file(kTestModels / "nemotron" / f, blob);
    std::filesystem::create_symlink(blob, folder_ / f);
  }
  graph_bytes_ = read_file(kTestModels / "nemotron-batch2" / "encoder_batch2.onnx");
  const auto text = read_file(kTestModels / "nemotron-batch2" / "digests.json");
  const auto digests = velto_base::json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  // A fatal failure in SetUp keeps the test body from running, so no test sees a half-filled
  // graph_.
  ASSERT_TRUE(digests) << digests.error().text();
  const auto* exported = digests->find("export");
  const auto* graph = digests->find("graph");
  ASSERT_TRUE(exported && exported->is_string() && graph && graph->is_string());
  // The digests must be strings; the one of the export ties the graph to the encoder linked above.
  graph_ = onnx_graph::Batch2Graph{graph_bytes_, exported->as_string(), graph->as_string()};
}

}  // namespace velto_asr::nemotron
