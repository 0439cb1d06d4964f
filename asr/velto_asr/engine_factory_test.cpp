#include "velto_asr/engine_factory.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "scrivel/onnx/session.hpp"
#include "velto_asr/murrow_tdt_engine.hpp"
#include "velto_asr/parakeet_onnx_engine.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"

namespace velto_asr {
namespace {
namespace fs = std::filesystem;
using Kind = ExecutionProvider::Kind;
using testing::noise_clip;

struct FactoryTest : testing::ModelHubFixture {
  void SetUp() override { serve_shipped(); }
};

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
  EXPECT_NEAR(t->pieces[0].start_ms, 500, 81);
  EXPECT_EQ(t->pieces[0].end_ms, t->pieces[1].start_ms);
  EXPECT_EQ(t->pieces[5].end_ms, t->pieces[5].start_ms + 10);

  auto silent = e.transcribe(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->text, "");
  EXPECT_TRUE(silent->pieces.empty());
}

TEST_F(FactoryTest, StreamingModelIgnoresTheAccelerator) {
  auto engine = create_engine("nemotron-speech-streaming-en-0.6b", AcceleratorChoice::Cuda);
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  EXPECT_EQ((*engine)->name(), "nemotron-streaming");
  EXPECT_FALSE((*engine)->is_batch());
  EXPECT_EQ((*engine)->placement(), (EnginePlacement{"cpu", {Kind::Cpu}, Kind::Cpu}));
  EXPECT_NE(dynamic_cast<StreamingAsrEngine*>(engine->get()), nullptr);
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> clip(6 * 8960);
  for (auto& v : clip) v = dist(rng);
  auto t = (*engine)->transcribe(clip);
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello world from velto");
}

TEST_F(FactoryTest, Refusals) {
  auto unknown = create_engine("no-such-model", AcceleratorChoice::Auto);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(asr_engine_error_fmt(unknown.error()),
            "asr model not found: \"no-such-model\" is not a known model id (known ids: parakeet-tdt-0.6b-v3-int8-prs, "
            "nemotron-speech-streaming-en-0.6b)");

  auto wrong_kind = load_parakeet_tdt("nemotron-speech-streaming-en-0.6b", AcceleratorChoice::Auto);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().text,
            "\"nemotron-speech-streaming-en-0.6b\" is a NemotronStreaming model, not murrow-tdt");
  auto not_parakeet = load_parakeet_onnx(models::model_catalog(), "parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto);
  ASSERT_FALSE(not_parakeet);
  EXPECT_EQ(not_parakeet.error().text, "\"parakeet-tdt-0.6b-v3-int8-prs\" is a MurrowTdt model, not parakeet");

  std::vector<models::ModelCatalogEntry> catalog(models::model_catalog().begin(), models::model_catalog().end());
  catalog[0].enabled = false;
  auto disabled = create_engine(catalog, "parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), AsrError::not_found("\"parakeet-tdt-0.6b-v3-int8-prs\" is registered but not enabled"));
  EXPECT_EQ(hub.requests(), 0);  // nothing was fetched for any refusal so far

  // An unavailable accelerator is refused after the folder was resolved.
  auto cuda = create_engine("parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::DirectMl);
  ASSERT_FALSE(cuda);
  EXPECT_EQ(asr_engine_error_fmt(cuda.error()),
            "unsupported asr backend: \"directml\" was requested but this build only has [cpu] compiled in");
  EXPECT_TRUE(models::is_model_installed("parakeet-tdt-0.6b-v3-int8-prs"));
}

TEST_F(FactoryTest, TruncatedGraphTellsWhichFolderToDelete) {
  const auto& src = std::get<models::HubSource>(models::model_catalog()[0].source);
  auto folder = models::resolve_model_dir(models::model_catalog()[0]);
  ASSERT_TRUE(folder);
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

TEST(UnloadableFolderText, QuotesTheFolderForTheShell) {
  const auto text = unloadable_folder_text("murrow tdt model", "m", "/home/a b/it's", "Model error: x");
  EXPECT_TRUE(text.ends_with("rm -r '/home/a b/it'\\''s'")) << text;
}

// A catalogue entry of the ONNX runner's kind over the same tiny files.
std::vector<models::ModelCatalogEntry> parakeet_catalog(std::uint8_t quantization) {
  return {models::ModelCatalogEntry{
      .id = "parakeet-onnx-test",
      .kind = models::EngineKind::Parakeet,
      .parakeet_quantization = quantization,
      .source = models::HubSource{"test/parakeet-onnx", std::string(40, 'e'),
                                  {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}},
  }};
}

TEST_F(FactoryTest, ParakeetOnnxEngineTranscribesIntoSentences) {
  const auto catalog = parakeet_catalog(0);
  serve(catalog[0], fs::path(VELTO_TEST_MODELS_DIR) / "tdt");
  auto engine = create_engine(catalog, "parakeet-onnx-test", AcceleratorChoice::Cpu);
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  EXPECT_EQ((*engine)->name(), "parakeet-onnx");
  EXPECT_EQ((*engine)->placement(), (EnginePlacement{"cpu", {Kind::Cpu}, Kind::Cpu}));
  EXPECT_TRUE((*engine)->is_batch());
  EXPECT_EQ(scrivel::onnx::runner_accelerator(), scrivel::onnx::RunnerAccelerator::Cpu);

  auto t = (*engine)->transcribe(noise_clip(8000, 16000, 8000));
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello, world<en> from velto.");
  ASSERT_EQ(t->pieces.size(), 1u);
  EXPECT_EQ(t->pieces[0].text, "hello, world<en> from velto.");
  EXPECT_NEAR(t->pieces[0].start_ms, 500, 81);
  EXPECT_TRUE(t->backend.starts_with("parakeet-tdt (scrivel 0.3.11 onnx / onnxruntime ")) << t->backend;
  EXPECT_EQ(t->model_id, "parakeet-onnx-test");

  auto empty = (*engine)->transcribe({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->pieces.empty());
}

TEST_F(FactoryTest, ParakeetEntryWithoutQuantizationIsRefusedAfterTheAcceleratorIsSet) {
  const auto catalog = parakeet_catalog(2);
  serve(catalog[0], fs::path(VELTO_TEST_MODELS_DIR) / "tdt");
  scrivel::onnx::set_runner_accelerator(scrivel::onnx::RunnerAccelerator::Auto);
  auto engine = create_engine(catalog, "parakeet-onnx-test", AcceleratorChoice::Auto);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(),
            AsrError::not_found("\"parakeet-onnx-test\" has no parakeet_quantization set -- a whisper.cpp-shaped "
                                "registry entry reached the murrow loader, which cannot honestly choose a quantization "
                                "for it"));
  EXPECT_EQ(scrivel::onnx::runner_accelerator(), scrivel::onnx::RunnerAccelerator::Cpu);
}

TEST_F(FactoryTest, LoaderCarriesItsChoice) {
  EngineLoader auto_loader = make_engine_loader(AcceleratorChoice::Auto);
  auto engine = (*auto_loader)("parakeet-tdt-0.6b-v3-int8-prs");
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  EXPECT_EQ((*engine)->placement().device_label, "auto");
  EngineLoader cuda_loader = make_engine_loader(AcceleratorChoice::Cuda);
  auto refused = (*cuda_loader)("parakeet-tdt-0.6b-v3-int8-prs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AsrErrorKind::UnsupportedBackend);
}

}  // namespace
}  // namespace velto_asr
