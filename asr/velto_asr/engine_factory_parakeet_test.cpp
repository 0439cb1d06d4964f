// The factory's engines of the scrivel ONNX runner, and the loader that carries an accelerator
// choice.
#include "velto_asr/engine_factory.hpp"

#include <gtest/gtest.h>

#include "scrivel/onnx/accelerator.hpp"
#include "velto_asr/engine_factory_test_support.hpp"

namespace velto_asr {
namespace {
namespace fs = std::filesystem;
using Kind = ExecutionProvider::Kind;
using testing::noise_clip;

// A catalogue entry of the ONNX runner's kind over the same tiny files.
std::vector<models::ModelCatalogEntry> parakeet_catalog(std::uint8_t quantization) {
  // The quantization goes in unchecked, so a test can build an entry that loads (0) or one the
  // loader has no mapping for (2).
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
  // The label repeats the requested choice, while the list and the provider say what is used; with
  // Auto the label would be "auto" and the rest the same.
  EXPECT_EQ((*engine)->placement(), (EnginePlacement{"cpu", {Kind::Cpu}, Kind::Cpu}));
  EXPECT_TRUE((*engine)->is_batch());
  EXPECT_EQ(scrivel::onnx::runner_accelerator(), scrivel::onnx::RunnerAccelerator::Cpu);

  auto t = (*engine)->transcribe(noise_clip(8000, 16000, 8000));
  ASSERT_TRUE(t) << asr_engine_error_fmt(t.error());
  // The <en> mark stays in this runner's text; the catalogue's TDT engine gives "hello, world from
  // velto." for the same clip and model files.
  EXPECT_EQ(t->text, "hello, world<en> from velto.");
  ASSERT_EQ(t->pieces.size(), 1u);
  EXPECT_EQ(t->pieces[0].text, "hello, world<en> from velto.");
  // 8000 samples at 16 kHz last 500 ms; a start from 419 to 581 ms passes.
  EXPECT_NEAR(t->pieces[0].start_ms, 500, 81);
  EXPECT_TRUE(t->backend.starts_with("parakeet-tdt (scrivel 0.3.11 onnx / onnxruntime ")) << t->backend;
  EXPECT_EQ(t->model_id, "parakeet-onnx-test");

  // A clip without samples is a success with no text and no pieces, not an error.
  auto empty = (*engine)->transcribe({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->pieces.empty());
}

TEST_F(FactoryTest, ParakeetEntryWithoutQuantizationIsRefusedAfterTheAcceleratorIsSet) {
  const auto catalog = parakeet_catalog(2);
  serve(catalog[0], fs::path(VELTO_TEST_MODELS_DIR) / "tdt");
  // Set to something other than Cpu first, so that the Cpu found at the end can only come from
  // this load and not from an earlier test.
  scrivel::onnx::set_runner_accelerator(scrivel::onnx::RunnerAccelerator::Auto);
  auto engine = create_engine(catalog, "parakeet-onnx-test", AcceleratorChoice::Auto);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(),
            AsrError::not_found("\"parakeet-onnx-test\" has no parakeet_quantization set -- a whisper.cpp-shaped "
                                "registry entry reached the murrow loader, which cannot honestly choose a quantization "
                                "for it"));
  // The loader sets the accelerator before it reads the quantization, so the refusal leaves the
  // new setting behind. Swapping those two steps would fail here.
  EXPECT_EQ(scrivel::onnx::runner_accelerator(), scrivel::onnx::RunnerAccelerator::Cpu);
}

// The loaders take only an id and look it up in the built-in catalogue, so this test uses a real
// model id instead of parakeet_catalog.
TEST_F(FactoryTest, LoaderCarriesItsChoice) {
  EngineLoader auto_loader = make_engine_loader(AcceleratorChoice::Auto);
  auto engine = (*auto_loader)("parakeet-tdt-0.6b-v3-int8-prs");
  ASSERT_TRUE(engine) << asr_engine_error_fmt(engine.error());
  EXPECT_EQ((*engine)->placement().device_label, "auto");
  // Making a loader for Cuda succeeds; the choice is judged only when the loader is called.
  EngineLoader cuda_loader = make_engine_loader(AcceleratorChoice::Cuda);
  auto refused = (*cuda_loader)("parakeet-tdt-0.6b-v3-int8-prs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AsrErrorKind::UnsupportedBackend);
}

}  // namespace
}  // namespace velto_asr
