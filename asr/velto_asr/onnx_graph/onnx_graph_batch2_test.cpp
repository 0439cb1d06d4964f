// The batch-2 encoder graph made ready against a model folder as the hub leaves it.
#include "velto_asr/onnx_graph/onnx_graph.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "velto_asr/testing/temp_dir.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/testing/read_file.hpp"

namespace velto_asr::onnx_graph {
namespace {

using velto_base::testing::read_file;

// GoogleTest builds a new fixture object for each test, so changes to the model folder in one test
// do not reach the next.
class Batch2GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path models(VELTO_TEST_MODELS_DIR);
    // A model folder whose weights file is a link into a download cache, as the hub leaves it.
    folder_ = dir_.path() / "snapshot";
    blobs_ = dir_.path() / "blobs";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(blobs_);
    std::filesystem::copy_file(models / "nemotron" / "encoder.onnx", folder_ / "encoder.onnx");
    std::filesystem::copy_file(models / "nemotron" / "encoder.onnx.data", blobs_ / "5e1f0c0ffee");
    // The link and its target have different names on purpose: only code that resolves the link
    // can learn the name "5e1f0c0ffee".
    std::filesystem::create_symlink(blobs_ / "5e1f0c0ffee", folder_ / "encoder.onnx.data");
    const std::string graph = read_file(models / "nemotron-batch2" / "encoder_batch2.onnx");
    // Filled before graph_ is built, because Batch2Graph holds its bytes as a span. Resizing this
    // vector afterwards would leave that span dangling.
    graph_bytes_.assign(graph.begin(), graph.end());
    const auto digests = velto_base::json::parse(read_file(models / "nemotron-batch2" / "digests.json")).value();
    graph_ = Batch2Graph{graph_bytes_, digests.find("export")->as_string(), digests.find("graph")->as_string()};
  }
  testing::TempDir dir_;
  std::filesystem::path folder_, blobs_;
  std::vector<std::uint8_t> graph_bytes_;
  Batch2Graph graph_;
};

TEST_F(Batch2GraphTest, PointsTheGraphAtTheResolvedWeightsFile) {
  EXPECT_EQ(sha256_hex(graph_bytes_), graph_.graph_digest);
  auto prepared = prepare_batch2_graph(folder_, graph_);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The expected path is made canonical too, as the temporary folder may itself be reached through
  // a link.
  EXPECT_EQ(prepared->weights_folder, std::filesystem::canonical(blobs_));
  const std::string text(prepared->bytes.begin(), prepared->bytes.end());
  EXPECT_NE(text.find("5e1f0c0ffee"), std::string::npos);
  // The old name has 17 characters and the new one 11, so the lengths of the enclosing messages
  // have to shrink with it.
  EXPECT_EQ(text.find("encoder.onnx.data"), std::string::npos);
}

TEST_F(Batch2GraphTest, RefusesWhatDoesNotMatch) {
  struct Case {
    const char* name;
    std::function<void(Batch2Graph&)> change;
    std::string error;
  };
  // Each of the first two cases spoils one digest and leaves the other right, so the error shows
  // which check refused.
  const Case cases[] = {
      {"another export", [](Batch2Graph& g) { g.export_digest = std::string(64, '0'); },
       "the model directory's encoder.onnx is not the export the batch-2 graph was made from"},
      {"a damaged graph", [](Batch2Graph& g) { g.graph_digest = std::string(64, 'a'); },
       "the batch-2 encoder graph's digest is " + sha256_hex(graph_bytes_) + ", not the pinned " + std::string(64, 'a')},
      {"no graph in this build", [](Batch2Graph& g) { g = stored_batch2_graph(); },
       "this build carries no batch-2 encoder graph"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one change from leaking into the next; its span still views
    // graph_bytes_.
    Batch2Graph g = graph_;
    c.change(g);
    auto prepared = prepare_batch2_graph(folder_, g);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(prepared.error(), c.error) << c.name;
  }
  // Removes the link itself, not the file it points to. It comes after the loop so that the cases
  // above run against a complete folder.
  std::filesystem::remove(folder_ / "encoder.onnx.data");
  auto no_weights = prepare_batch2_graph(folder_, graph_);
  ASSERT_FALSE(no_weights.has_value());
  EXPECT_EQ(no_weights.error(), "encoder.onnx.data: No such file or directory");
  auto no_folder = prepare_batch2_graph(dir_.path() / "missing", graph_);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("encoder.onnx: ")) << no_folder.error();
}

}  // namespace
}  // namespace velto_asr::onnx_graph
