#include "velto_asr/vad/silero_vad.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "velto_asr/testing/speech_clips.hpp"

namespace velto_asr::vad {
namespace {

const std::filesystem::path kSpeech = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speech";

class SileroVadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_silero_vad(0.5f);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    vad_ = std::make_unique<SileroVad>(std::move(*loaded));
  }
  std::unique_ptr<SileroVad> vad_;
};

TEST_F(SileroVadTest, MarksTheSpokenWindowsOfRealSpeech) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  const auto facts = nlohmann::json::parse(std::ifstream(kSpeech / "hello.json"));
  const std::uint32_t speech_start_ms = facts["speech_start"].get<std::uint32_t>() / 16;
  const std::uint32_t speech_end_ms = facts["speech_end"].get<std::uint32_t>() / 16;

  auto frames = vad_->run(clip, 16000);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), (clip.size() + 511) / 512);

  std::size_t inside = 0;
  std::size_t inside_speech = 0;
  for (const auto& f : *frames) {
    ASSERT_TRUE(f.probability.has_value());
    EXPECT_EQ(f.is_speech, *f.probability > 0.5f);
    if (f.end_ms + 100 < speech_start_ms || f.start_ms > speech_end_ms + 300) {
      EXPECT_FALSE(f.is_speech) << "silence marked as speech at " << f.start_ms << " ms";
    }
    if (f.start_ms >= speech_start_ms && f.end_ms <= speech_end_ms) {
      ++inside;
      inside_speech += f.is_speech ? 1 : 0;
    }
  }
  // Speech has short pauses between words; most of its windows must still be marked.
  EXPECT_GT(inside_speech * 10, inside * 7) << inside_speech << " of " << inside;

  // The state starts afresh on every run.
  auto again = vad_->run(clip, 16000);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *frames);
}

TEST_F(SileroVadTest, SilenceAndNoiseAreNotSpeech) {
  const std::vector<float> silence(3 * 16000, 0.0f);
  for (const auto& clip : {silence, velto_asr::testing::read_speech_clip("noise.f32")}) {
    auto frames = vad_->run(clip, 16000);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    for (const auto& f : *frames) EXPECT_FALSE(f.is_speech) << f.start_ms << " ms, p=" << *f.probability;
  }
}

TEST_F(SileroVadTest, WindowTimesAndEdges) {
  auto empty = vad_->run({}, 16000);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const std::vector<float> samples(1000, 0.0f);
  auto frames = vad_->run(samples, 16000);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].start_ms, 0u);
  EXPECT_EQ((*frames)[0].end_ms, 32u);
  EXPECT_EQ((*frames)[1].start_ms, 32u);
  EXPECT_EQ((*frames)[1].end_ms, 62u);

  auto wrong_rate = vad_->run(samples, 48000);
  ASSERT_FALSE(wrong_rate.has_value());
  EXPECT_EQ(wrong_rate.error(), "silero VAD only supports 16000 Hz input in this build, got 48000 Hz");
}

TEST_F(SileroVadTest, ThresholdIsStrict) {
  const std::vector<float> samples(512, 0.0f);
  auto probe = vad_->run(samples, 16000);
  ASSERT_TRUE(probe.has_value());
  const float p = *(*probe)[0].probability;
  auto loaded = load_silero_vad(p);
  ASSERT_TRUE(loaded.has_value());
  auto frames = loaded->run(samples, 16000);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(*(*frames)[0].probability, p);
  EXPECT_FALSE((*frames)[0].is_speech);
  EXPECT_EQ(loaded->name(), "silero-vad (onnxruntime 1.24.3)");
}

}  // namespace
}  // namespace velto_asr::vad
