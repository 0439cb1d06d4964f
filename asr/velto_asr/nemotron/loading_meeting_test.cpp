// The meeting path: two tracks on one shared model, paired on the two-grain graph or not.
#include "velto_asr/nemotron/loading.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_asr/nemotron/loading_test_support.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_asr/testing/speech_clips.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::kNemotronModelId;
using testing::kTestModels;

// Each track feeds the clip on its own thread, as a meeting's two tracks do.
void feed_tracks(NemotronSharedModel& model, std::vector<std::string>& texts) {
  // Both engines come from the same model and get the same audio, so both texts must agree with
  // each other and with the expected words, whether or not their calls were paired.
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  auto a = model.open_track_engine();
  auto b = model.open_track_engine();
  // Sized before the threads start: each one writes its own element, and the vector must not grow
  // while they hold references into it.
  texts.assign(2, "");
  auto run = [&](StreamingAsrEngine& engine, std::string& text) {
    // A piece is 8960 samples, 56 hops of 160 or 0.56 s at 16 kHz; the last one holds whatever
    // remains.
    for (std::size_t at = 0; at < clip.size(); at += 8960) {
      auto p = engine.feed(std::span<const float>(clip).subspan(at, std::min<std::size_t>(8960, clip.size() - at)));
      // A failed assertion returns from this lambda only. The thread then ends normally and can
      // still be joined, and its text stays empty.
      ASSERT_TRUE(p.has_value()) << asr_engine_error_fmt(p.error());
    }
    auto t = engine.finalize_stream();
    ASSERT_TRUE(t.has_value());
    text = t->text;
  };
  std::thread ta([&] { run(*a, texts[0]); });
  std::thread tb([&] { run(*b, texts[1]); });
  // Both joins come before the pair counts are read, so no track is still feeding when they are
  // compared.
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
  // How many calls were paired depends on the timing of the threads, so only the total is checked:
  // a single call counts one grain and a paired call two. Four single and ten paired calls would
  // give 4 + 20 = 24.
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
  // Same graph bytes, but tied to a different export: the digest has 64 characters and does not
  // match the encoder in the folder, so preparing the graph must fail.
  auto other_export = graph_;
  other_export.export_digest = std::string(64, 'f');
  const Case cases[] = {
      {"this build's graph", onnx_graph::stored_batch2_graph(), "this build carries no batch-2 encoder graph"},
      {"another export", other_export,
       "the model directory's encoder.onnx is not the export the batch-2 graph was made from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that the count of one warning below belongs to this load alone.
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
    // The model loads and decodes although the graph was refused. Failed with a reason marks a
    // graph that was asked for, unlike NotRequested on the dictation path, and
    // failed_while_running stays false because the failure came before the first call.
    EXPECT_EQ(snapshot.status, Batch2Status::Failed);
    EXPECT_EQ(snapshot.reason, c.reason);
    EXPECT_FALSE(snapshot.failed_while_running);
    EXPECT_EQ(snapshot.calls[1], 0u);
  }
  // Without any graph: the default entry point uses this build's (absent) graph.
  auto model = load_nemotron_shared_model(folder_, kNemotronModelId);
  // The reason compared next shows that the two-argument overload does ask for a graph and passes
  // the same fallback.
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ((*model)->batch2_snapshot().reason, "this build carries no batch-2 encoder graph");
}

}  // namespace
}  // namespace velto_asr::nemotron
