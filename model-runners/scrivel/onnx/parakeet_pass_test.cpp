// A transcription pass of the scrivel runner over a batch, on the tiny generated models.
#include "scrivel/onnx/parakeet.hpp"

#include <random>

#include <gtest/gtest.h>

namespace scrivel::onnx {
namespace {
namespace fs = std::filesystem;

// Silence, then uniform noise, then silence. The fixed seed makes the clip repeatable with a given
// standard library; the standard does not fix the distribution's exact output.
std::vector<float> noise_clip(std::size_t lead, std::size_t loud, std::size_t tail, unsigned seed = 7) {
  std::vector<float> clip(lead + loud + tail, 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  for (std::size_t i = lead; i < lead + loud; ++i) clip[i] = dist(rng);
  return clip;
}

TEST(ScrivelPass, TranscribesABatchWithTheTinyModel) {
  auto model = load_onnx_model(fs::path(VELTO_TEST_MODELS_DIR) / "tdt", Quantization::Int8);
  ASSERT_TRUE(model);
  const auto speech = noise_clip(8000, 16000, 8000);
  std::vector<float> batch = speech;
  // Entries are laid end to end at equal length, 32000 samples each, so the batch holds 64000.
  batch.insert(batch.end(), speech.size(), 0.0f);  // second entry: silence
  const std::vector<std::int64_t> lens = {static_cast<std::int64_t>(speech.size()), static_cast<std::int64_t>(speech.size())};
  auto items = run_transcription_pass(*model, batch, 2, lens);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].text, "hello, world<en> from velto.");
  EXPECT_EQ((*items)[0].tokens.size(), 7u);
  EXPECT_EQ((*items)[0].timestamps.size(), 7u);
  // A silent entry still yields an item, with empty text, so results keep lining up with the
  // inputs.
  EXPECT_EQ((*items)[1].text, "");
  EXPECT_TRUE((*items)[1].tokens.empty());
}

// The clip is 19200 samples long, and this model's reported length must not lead the decoder past
// the encoder's last frame.
TEST(ScrivelPass, EncodedLengthBeyondTheFramesIsHeldToThem) {
  auto model = load_onnx_model(fs::path(VELTO_TEST_MODELS_DIR) / "tdt-overlong", Quantization::Int8);
  ASSERT_TRUE(model);
  const auto speech = noise_clip(1600, 16000, 1600);
  const std::int64_t len = static_cast<std::int64_t>(speech.size());
  auto items = run_transcription_pass(*model, speech, 1, std::span<const std::int64_t>(&len, 1));
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].text, "hello, world<en> from velto.");
  // The limit works out at 16 seconds, or frame 200.
  for (float t : (*items)[0].timestamps) EXPECT_LT(t, 20 * 0.08f * 10);
}

}  // namespace
}  // namespace scrivel::onnx
