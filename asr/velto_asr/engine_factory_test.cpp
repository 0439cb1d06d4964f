/*
 * Builds engines through create_engine on tiny models served by a fake hub, then checks what a
 * caller sees: identity, placement, transcript, piece times and the text of a failed load. The
 * fixture's request counter tells a repair by download apart from a failure found while loading.
 * The damage test depends on its order, since it cuts the same cached file twice, first with its
 * size record and then without, and finally deletes the folder to get a good copy back.
 */
#include "velto_asr/engine_factory.hpp"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "velto_asr/batch_engine.hpp"
#include "velto_asr/engine_factory_test_support.hpp"

namespace velto_asr {
namespace {
namespace fs = std::filesystem;
using Kind = ExecutionProvider::Kind;
using testing::noise_clip;

// The id asked for differs from the one reported: the engine and its transcripts carry the id of
// the model that replaced it, so callers must not expect their own string back.
TEST_F(FactoryTest, RetiredIdBuildsTheTdtEngineThatTranscribes) {
  auto engine = create_engine("whisper-small", AcceleratorChoice::Auto);
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  AsrEngine& e = **engine;
  EXPECT_EQ(e.name(), "murrow-tdt");
  EXPECT_EQ(e.model_id(), "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(e.placement(), (EnginePlacement{"auto", {Kind::Cpu}, Kind::Cpu}));
  EXPECT_TRUE(e.is_batch());
  EXPECT_EQ(e.model_size_mib(), 0u);  // a few KiB of tiny model

  auto t = e.transcribe(noise_clip(8000, 16000, 8000));
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello, world from velto.");
  EXPECT_EQ(t->model_id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(t->execution_provider, Kind::Cpu);
  EXPECT_TRUE(t->backend.starts_with("parakeet-tdt (murrow 0.3.6 / onnxruntime ")) << t->backend;
  ASSERT_EQ(t->pieces.size(), 6u);
  EXPECT_EQ(t->pieces[0].text, " hello");
  // Pieces sit on 80 ms frames: the first where the noise starts, each ending where the next starts.
  EXPECT_EQ(t->pieces[0].start_ms % 80, 0u);
  // The noise begins 8000 samples in, which is 500 ms at 16 kHz. With a tolerance of 81 and the
  // multiple of 80 required above, just 480 and 560 can pass, the frames on either side of the
  // onset.
  EXPECT_NEAR(t->pieces[0].start_ms, 500, 81);
  EXPECT_EQ(t->pieces[0].end_ms, t->pieces[1].start_ms);
  // The last piece has no successor to take its end from, so it gets a fixed length of 10 ms.
  EXPECT_EQ(t->pieces[5].end_ms, t->pieces[5].start_ms + 10);

  // Silence is a successful, empty transcript and not an error.
  auto silent = e.transcribe(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->text, "");
  EXPECT_TRUE(silent->pieces.empty());
}

// Cuda is asked for and the build still succeeds on the CPU. The device label is "cpu", not the
// name of the choice, so the placement shows what is really used.
TEST_F(FactoryTest, StreamingModelIgnoresTheAccelerator) {
  auto engine = create_engine("nemotron-speech-streaming-en-0.6b", AcceleratorChoice::Cuda);
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  EXPECT_EQ((*engine)->name(), "nemotron-streaming");
  EXPECT_FALSE((*engine)->is_batch());
  EXPECT_EQ((*engine)->placement(), (EnginePlacement{"cpu", {Kind::Cpu}, Kind::Cpu}));
  EXPECT_NE(dynamic_cast<StreamingAsrEngine*>(engine->get()), nullptr);
  // The fixed seed repeats the same noise from run to run; the clip has 6 * 8960 = 53760 samples.
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> clip(6 * 8960);
  for (auto& v : clip) v = dist(rng);
  auto t = (*engine)->transcribe(clip);
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello world from velto");
}

TEST_F(FactoryTest, TruncatedGraphTellsWhichFolderToDelete) {
  const auto& src = std::get<models::HubSource>(models::model_catalog()[0].source);
  auto folder = models::resolve_model_dir(models::model_catalog()[0]);
  ASSERT_TRUE(folder);
  // The entry in the model folder may be a link, so it is resolved to the blob itself; the ".size"
  // record removed later sits beside the blob, not beside the link.
  const fs::path blob = fs::canonical(*folder / "decoder_joint-model.int8.onnx");
  const std::string good = [&] {
    std::ifstream in(blob, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // A blob cut short after its download no longer has the size recorded beside it, so it
  // is fetched again at once.
  fs::resize_file(blob, 64);
  ASSERT_TRUE(create_engine("parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto));
  EXPECT_EQ(fs::file_size(blob), good.size());
  // Without the record (a cache another tool filled) only the load finds it out.
  fs::resize_file(blob, 64);
  fs::remove(blob.string() + ".size");
  // Counted just before the call, so an equal count afterwards proves that the short file was
  // taken from the cache without asking the hub.
  const int before = hub.requests();
  auto engine = create_engine("parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto);
  ASSERT_FALSE(engine);
  EXPECT_EQ(hub.requests(), before);
  EXPECT_EQ(engine.error().kind, AsrErrorKind::InferenceFailed);
  const std::string& text = engine.error().text;
  EXPECT_TRUE(text.starts_with("failed to load murrow tdt model \"parakeet-tdt-0.6b-v3-int8-prs\" from " +
                               folder->string() + ": ONNX Runtime error: "))
      << text;
  EXPECT_TRUE(text.ends_with("delete the directory to force a re-download: rm -r '" + folder->string() + "'")) << text;
  EXPECT_EQ(src.revision, folder->filename());
  // Following the advice brings the right file back.
  fs::remove_all(*folder);
  ASSERT_TRUE(create_engine("parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto));
  std::ifstream in(fs::canonical(*folder / "decoder_joint-model.int8.onnx"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), good);
}

// A single quote cannot be escaped inside single quotes, so it's written as close, escaped quote,
// reopen: it's becomes 'it'\''s'.
TEST(UnloadableFolderText, QuotesTheFolderForTheShell) {
  const auto text = unloadable_folder_text("murrow tdt model", "m", "/home/a b/it's", "Model error: x");
  EXPECT_TRUE(text.ends_with("rm -r '/home/a b/it'\\''s'")) << text;
}

}  // namespace
}  // namespace velto_asr
