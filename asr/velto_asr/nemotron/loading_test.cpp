#include "velto_asr/nemotron/loading.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/testing/temp_dir.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_asr/testing/speech_clips.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::kNemotronModelId;
using testing::kTestModels;

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model folder as the hub cache leaves it: links into a folder of content-named blobs.
    folder_ = dir_.path() / "snapshot";
    const auto blobs = dir_.path() / "blobs";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(blobs);
    for (const char* f : {"encoder.onnx", "encoder.onnx.data", "decoder_joint.onnx", "tokenizer.model"}) {
      const auto blob = blobs / (std::string("blob-") + f);
      std::filesystem::copy_file(kTestModels / "nemotron" / f, blob);
      std::filesystem::create_symlink(blob, folder_ / f);
    }
    graph_bytes_ = read_file(kTestModels / "nemotron-batch2" / "encoder_batch2.onnx");
    const auto text = read_file(kTestModels / "nemotron-batch2" / "digests.json");
    const auto digests = velto_base::json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    ASSERT_TRUE(digests) << digests.error().text();
    const auto* exported = digests->find("export");
    const auto* graph = digests->find("graph");
    ASSERT_TRUE(exported && exported->is_string() && graph && graph->is_string());
    graph_ = onnx_graph::Batch2Graph{graph_bytes_, exported->as_string(), graph->as_string()};
  }

  testing::TempDir dir_;
  std::filesystem::path folder_;
  std::vector<std::uint8_t> graph_bytes_;
  onnx_graph::Batch2Graph graph_;
};

TEST_F(LoadingTest, TheDictationPathLoadsWithoutPairing) {
  auto engine = load_nemotron_model(folder_, kNemotronModelId);
  ASSERT_TRUE(engine.has_value()) << asr_engine_error_fmt(engine.error());
  const auto& dims = (*engine)->stream().dims;
  EXPECT_EQ(dims.encoder_layers, 2u);
  EXPECT_EQ(dims.channel_cache_len, 4u);
  EXPECT_EQ(dims.model_width, 8u);
  EXPECT_EQ(dims.time_cache_len, 3u);
  EXPECT_EQ(dims.decoder_hidden, 640u);
  EXPECT_EQ(dims.decoder_layers, 2u);
  EXPECT_EQ(dims.vocab_bound, 29u);
  EXPECT_EQ(dims.blank_id, 29u);
  EXPECT_EQ((*engine)->model_id(), kNemotronModelId);
  EXPECT_EQ((*engine)->stream().suppressed->size(), 2u);
  std::lock_guard lock((*engine)->stream().engine->stats()->mutex);
  EXPECT_EQ((*engine)->stream().engine->stats()->status, Batch2Status::NotRequested);
}

TEST_F(LoadingTest, FailuresNameTheModelAndTheFolder) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string tail;
  };
  std::filesystem::create_directories(dir_.path() / "no-decoder");
  std::filesystem::copy_file(kTestModels / "nemotron" / "tokenizer.model", dir_.path() / "no-decoder" / "tokenizer.model");
  std::filesystem::copy_file(kTestModels / "nemotron" / "encoder.onnx", dir_.path() / "no-decoder" / "encoder.onnx");
  const auto multi = kTestModels / "nemotron-multilingual";
  const Case cases[] = {
      {"no decoder", dir_.path() / "no-decoder",
       "Config error: Missing decoder_joint.onnx in " + (dir_.path() / "no-decoder").string()},
      {"multilingual export", multi,
       "Config error: the loaded Nemotron export is the multilingual variant (its encoder exposes prompt_index), "
       "which the application's streaming loop does not drive; use the English-only "
       "nemotron-speech-streaming-en-0.6b artifact instead"},
      {"no tokenizer", dir_.path() / "nothing-here",
       "Tokenizer error: Failed to open tokenizer.model: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto engine = load_nemotron_model(c.folder, kNemotronModelId);
    ASSERT_FALSE(engine.has_value()) << c.name;
    EXPECT_EQ(asr_engine_error_fmt(engine.error()),
              "asr inference failed: failed to load nemotron-speech-streaming model \"" + std::string(kNemotronModelId) +
                  "\" from " + c.folder.string() + ": " + c.tail)
        << c.name;
  }
}

// Each track feeds the clip on its own thread, as a meeting's two tracks do.
void feed_tracks(NemotronSharedModel& model, std::vector<std::string>& texts) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  auto a = model.open_track_engine();
  auto b = model.open_track_engine();
  texts.assign(2, "");
  auto run = [&](StreamingAsrEngine& engine, std::string& text) {
    for (std::size_t at = 0; at < clip.size(); at += 8960) {
      auto p = engine.feed(std::span<const float>(clip).subspan(at, std::min<std::size_t>(8960, clip.size() - at)));
      ASSERT_TRUE(p.has_value()) << asr_engine_error_fmt(p.error());
    }
    auto t = engine.finalize_stream();
    ASSERT_TRUE(t.has_value());
    text = t->text;
  };
  std::thread ta([&] { run(*a, texts[0]); });
  std::thread tb([&] { run(*b, texts[1]); });
  ta.join();
  tb.join();
  // A paired call counts for both tracks.
  EXPECT_EQ(a->paired_grain_count(), b->paired_grain_count());
}

TEST_F(LoadingTest, TheMeetingPathPairsTracksOnTheTwoGrainGraph) {
  auto model = load_nemotron_shared_model(folder_, kNemotronModelId, graph_);
  ASSERT_TRUE(model.has_value()) << asr_engine_error_fmt(model.error());
  std::vector<std::string> texts;
  feed_tracks(**model, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"hello world from velto", "hello world from velto"}));
  const auto snapshot = (*model)->batch2_snapshot();
  EXPECT_EQ(snapshot.status, Batch2Status::Active);
  EXPECT_FALSE(snapshot.reason.has_value());
  EXPECT_FALSE(snapshot.failed_while_running);
  // Twelve grains a track: eleven of audio and the finalize's silence.
  EXPECT_EQ(snapshot.calls[0] + 2 * snapshot.calls[1], 24u);
  EXPECT_EQ((*model)->model_id(), kNemotronModelId);
  EXPECT_EQ((*model)->placement(), cpu_placement());
}

TEST_F(LoadingTest, TheMeetingPathFallsBackToOneGrainACall) {
  struct Case {
    const char* name;
    onnx_graph::Batch2Graph graph;
    std::string reason;
  };
  auto other_export = graph_;
  other_export.export_digest = std::string(64, 'f');
  const Case cases[] = {
      {"this build's graph", onnx_graph::stored_batch2_graph(), "this build carries no batch-2 encoder graph"},
      {"another export", other_export,
       "the model directory's encoder.onnx is not the export the batch-2 graph was made from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velto_base::logging::CaptureSink logs;
    auto model = load_nemotron_shared_model(folder_, kNemotronModelId, c.graph);
    ASSERT_TRUE(model.has_value()) << asr_engine_error_fmt(model.error());
    auto warned = logs.find("the batch-2 encoder graph did not load; decoding one grain per call");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), c.reason);
    std::vector<std::string> texts;
    feed_tracks(**model, texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello world from velto", "hello world from velto"}));
    const auto snapshot = (*model)->batch2_snapshot();
    EXPECT_EQ(snapshot.status, Batch2Status::Failed);
    EXPECT_EQ(snapshot.reason, c.reason);
    EXPECT_FALSE(snapshot.failed_while_running);
    EXPECT_EQ(snapshot.calls[1], 0u);
  }
  // Without any graph: the default entry point uses this build's (absent) graph.
  auto model = load_nemotron_shared_model(folder_, kNemotronModelId);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ((*model)->batch2_snapshot().reason, "this build carries no batch-2 encoder graph");
}

TEST(DirSize, CountsTheFolderInWholeMiB) {
  testing::TempDir dir;
  EXPECT_EQ(dir_size_mib(dir.path()), std::nullopt);
  EXPECT_EQ(dir_size_mib(dir.path() / "missing"), std::nullopt);
  std::filesystem::create_directories(dir.path() / "sub");
  std::ofstream(dir.path() / "sub" / "big").write(std::string(4 << 20, 'x').data(), 4 << 20);
  std::ofstream(dir.path() / "a").write(std::string(1 << 20, 'x').data(), 1 << 20);
  std::ofstream(dir.path() / "b").write(std::string(1 << 19, 'x').data(), 1 << 19);
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(dir_size_mib(dir.path()), 1u);  // 1.5 MiB; sub-folders and dangling links not counted
}

}  // namespace
}  // namespace velto_asr::nemotron
