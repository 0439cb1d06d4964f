/*
 * Covers the choice of model files, the loading of a model folder and the errors for graphs that
 * lack expected tensors. The tests use ready-made folders or assemble a temporary one, and read
 * captured log events where the outcome shows only in the log. The accelerator setting is shared
 * by the whole process, so a test that changes it has to put it back.
 */
#include "scrivel/onnx/parakeet.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace scrivel::onnx {
namespace {
namespace fs = std::filesystem;

const fs::path kModels = fs::path(VELTO_TEST_MODELS_DIR);

// The path is initialised from the directory, so the directory must be declared first. The
// constructor ignores its argument, which serves only as a label where a folder is made.
struct Folder {
  velto_base::testing::TempDir dir;
  fs::path path = dir.path();
  explicit Folder(const std::string&) {}
};

TEST(ScrivelSession, VariantFilesAndFallback) {
  Folder f("variants");
  // An empty file is enough, because only the choice of path is tested and no session is opened.
  std::ofstream(f.path / "encoder-model.int8.onnx") << "";
  velto_base::logging::CaptureSink sink;
  EXPECT_EQ(model_file_path(f.path, "encoder-model", Quantization::Int8), f.path / "encoder-model.int8.onnx");
  EXPECT_TRUE(sink.contains("Loading int8 model: " + (f.path / "encoder-model.int8.onnx").string()));
  EXPECT_EQ(model_file_path(f.path, "decoder_joint-model", Quantization::Int4), f.path / "decoder_joint-model.onnx");
  auto warnings = sink.find("int4 model not found at " + (f.path / "decoder_joint-model.int4.onnx").string() +
                            ", falling back to decoder_joint-model.onnx");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "scrivel::onnx::session");
  // Full precision returns the plain name even though no such file exists here; the absence
  // surfaces when the session is created.
  EXPECT_EQ(model_file_path(f.path, "x", Quantization::FullPrecision), f.path / "x.onnx");
}

TEST(ScrivelLoad, LoadsTheTinyModelOnTheCpuWhateverTheAccelerator) {
  velto_base::logging::CaptureSink sink;
  set_runner_accelerator(RunnerAccelerator::Cuda);
  auto model = load_onnx_model(kModels / "tdt", Quantization::Int8);
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and later
  // tests would inherit the CUDA setting.
  set_runner_accelerator(RunnerAccelerator::Auto);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->vocab_size, 16u);
  EXPECT_EQ(model->blank_id, 15);
  EXPECT_EQ(model->vocab[1], " hello");
  EXPECT_TRUE(sink.contains("Loaded vocabulary with 16 tokens, blank_idx=15"));
  std::size_t accelerator_warnings = 0;
  for (const auto& e : sink.events()) {
    if (e.message.starts_with("Accelerator set to CUDA") && e.message.ends_with("; falling back to CPU")) ++accelerator_warnings;
  }
  // One warning for each of the three sessions: encoder, decoder and preprocessor.
  EXPECT_EQ(accelerator_warnings, 3u);
  EXPECT_TRUE(sink.contains("Model input: name=waveforms, type=tensor<float32>[-1,-1]"));
}

TEST(ScrivelLoad, RefusesMissingGraphsAndBlanklessVocabularies) {
  Folder f("broken");
  auto missing = load_onnx_model(f.path, Quantization::Int8);
  ASSERT_FALSE(missing);
  // The int8 file is absent, so the path falls back to the plain name, and that is the one
  // reported.
  EXPECT_EQ(missing.error().display(),
            "inference error: File at `" + (f.path / "encoder-model.onnx").string() + "` does not exist");

  // With the real graphs in place, loading gets as far as the vocabulary, which is then the only
  // thing that can be refused.
  for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx"}) {
    fs::copy_file(kModels / "tdt" / name, f.path / name);
  }
  std::ofstream(f.path / "vocab.txt") << "a 0\nb 1\n";
  auto no_blank = load_onnx_model(f.path, Quantization::Int8);
  ASSERT_FALSE(no_blank);
  EXPECT_EQ(no_blank.error().display(), "Missing <blk> token in vocabulary");
  std::ofstream(f.path / "vocab.txt", std::ios::trunc) << "a 0\n<blk> 1\n";
  EXPECT_TRUE(load_onnx_model(f.path, Quantization::Int8));
}

}  // namespace
}  // namespace scrivel::onnx

namespace scrivel::onnx {
namespace {

// Loading succeeds for these folders because tensor names are not checked until a pass needs them.
// Each case stops one stage later than the one before: after the preprocessor, after the encoder,
// and when the decoder's zero states are built.
TEST(ScrivelPass, GraphsWithoutTheNamedTensorsFailByName) {
  const struct {
    const char* folder;
    const char* display;
  } cases[] = {
      {"tdt-bad-preprocessor", "inference error: Missing output: features"},
      {"tdt-bad-encoder", "inference error: Missing output: outputs"},
      {"tdt-no-states", "inference error: Missing input: input_states_1"},
  };
  for (const auto& c : cases) {
    auto model = load_onnx_model(kModels / c.folder, Quantization::Int8);
    ASSERT_TRUE(model) << c.folder << ": " << model.error().display();
    // Silence: the decoder's state inputs are looked up even when nothing is to be decoded.
    const std::vector<float> silence(4000, 0.0f);
    const std::int64_t len = static_cast<std::int64_t>(silence.size());
    auto items = run_transcription_pass(*model, silence, 1, std::span<const std::int64_t>(&len, 1));
    ASSERT_FALSE(items) << c.folder;
    EXPECT_EQ(items.error().display(), c.display);
  }
}

}  // namespace
}  // namespace scrivel::onnx
