/*
 * Loads small test models through the dictation path and checks the dimensions read from them, the
 * text of load failures, and the folder size in MiB. The fixture's folder of links serves the
 * successful load, while the failures use folders that each stop the loader at a different step.
 */
#include "velto_asr/nemotron/loading.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/testing/temp_dir.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_asr/nemotron/loading_test_support.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_asr/testing/speech_clips.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::kNemotronModelId;
using testing::kTestModels;

TEST_F(LoadingTest, TheDictationPathLoadsWithoutPairing) {
  auto engine = load_nemotron_model(folder_, kNemotronModelId);
  ASSERT_TRUE(engine.has_value()) << asr_engine_error_fmt(engine.error());
  const auto& dims = (*engine)->stream().dims;
  EXPECT_EQ(dims.encoder_layers, 2u);
  EXPECT_EQ(dims.channel_cache_len, 4u);
  EXPECT_EQ(dims.model_width, 8u);
  EXPECT_EQ(dims.time_cache_len, 3u);
  // The decoder sizes are not read from the encoder's inputs, so these two are the values
  // NemotronDims starts with; the four above come from the declared cache shapes.
  EXPECT_EQ(dims.decoder_hidden, 640u);
  EXPECT_EQ(dims.decoder_layers, 2u);
  // The tokenizer has 29 pieces, and both the bound and the blank id are set from that count.
  EXPECT_EQ(dims.vocab_bound, 29u);
  EXPECT_EQ(dims.blank_id, 29u);
  EXPECT_EQ((*engine)->model_id(), kNemotronModelId);
  EXPECT_EQ((*engine)->stream().suppressed->size(), 2u);
  // The engine is already running, so its status is read under the lock that guards the
  // statistics.
  velto_base::sync::LockGuard lock((*engine)->stream().engine->stats()->mutex);
  EXPECT_EQ((*engine)->stream().engine->stats()->status, Batch2Status::NotRequested);
}

TEST_F(LoadingTest, FailuresNameTheModelAndTheFolder) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string tail;
  };
  // The loader reads the tokenizer, then looks for the two model files, then inspects the encoder.
  // This folder therefore needs a tokenizer and an encoder to get as far as the missing decoder,
  // whereas a folder that does not exist already fails at the tokenizer.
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

TEST(DirSize, CountsTheFolderInWholeMiB) {
  testing::TempDir dir;
  // An empty folder and a missing one both give no value rather than 0.
  EXPECT_EQ(dir_size_mib(dir.path()), std::nullopt);
  EXPECT_EQ(dir_size_mib(dir.path() / "missing"), std::nullopt);
  std::filesystem::create_directories(dir.path() / "sub");
  // Large enough to show in the result: if sub-folders were counted, the answer would be 5 instead
  // of 1.
  std::ofstream(dir.path() / "sub" / "big").write(std::string(4 << 20, 'x').data(), 4 << 20);
  std::ofstream(dir.path() / "a").write(std::string(1 << 20, 'x').data(), 1 << 20);
  std::ofstream(dir.path() / "b").write(std::string(1 << 19, 'x').data(), 1 << 19);
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(dir_size_mib(dir.path()), 1u);  // 1.5 MiB; sub-folders and dangling links not counted
}

}  // namespace
}  // namespace velto_asr::nemotron
