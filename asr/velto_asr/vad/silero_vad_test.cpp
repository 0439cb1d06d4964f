#include "velto_asr/vad/silero_vad.hpp"

#include <cmath>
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

TEST_F(SileroVadTest, SilenceNoiseAndTonesAreNotSpeech) {
  const std::vector<float> silence(3 * 16000, 0.0f);
  auto tone = [](double freq) {
    std::vector<float> out(2 * 16000);
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * freq * static_cast<double>(i) / 16000.0));
    }
    return out;
  };
  for (const auto& clip : {silence, velto_asr::testing::read_speech_clip("noise.f32"), tone(440.0), tone(1000.0),
                           tone(3000.0)}) {
    auto frames = vad_->run(clip, 16000);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    for (const auto& f : *frames) EXPECT_FALSE(f.is_speech) << f.start_ms << " ms, p=" << *f.probability;
  }
}

// Phrases with pauses: every phrase is found as one region that starts and ends close to
// the phrase itself, and no pause is bridged. The onset is what the speech-region trim
// keeps of a word's start.
TEST_F(SileroVadTest, FindsEachPhraseOnTime) {
  const auto clip = velto_asr::testing::read_speech_clip("phrases.f32");
  const auto facts = nlohmann::json::parse(std::ifstream(kSpeech / "phrases.json"));
  auto frames = vad_->run(clip, 16000);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  struct Region {
    std::uint32_t start_ms, end_ms;
  };
  // A phrase dips between its words; its pauses are 600 ms or longer.
  std::vector<Region> regions;
  for (const auto& f : *frames) {
    if (!f.is_speech) continue;
    if (!regions.empty() && f.start_ms < regions.back().end_ms + 300) {
      regions.back().end_ms = f.end_ms;
    } else {
      regions.push_back({f.start_ms, f.end_ms});
    }
  }
  const auto& phrases = facts["phrases"];
  ASSERT_EQ(regions.size(), phrases.size());
  std::int64_t worst_onset = 0, worst_offset = 0, onsets = 0, offsets = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto start_ms = static_cast<std::int64_t>(phrases[i][0].get<std::uint32_t>() / 16);
    const auto end_ms = static_cast<std::int64_t>(phrases[i][1].get<std::uint32_t>() / 16);
    const std::int64_t onset = static_cast<std::int64_t>(regions[i].start_ms) - start_ms;
    const std::int64_t offset = static_cast<std::int64_t>(regions[i].end_ms) - end_ms;
    worst_onset = std::max(worst_onset, onset);
    worst_offset = std::max(worst_offset, std::abs(offset));
    onsets += onset;
    offsets += std::abs(offset);
  }
  // Windows are 32 ms long; a phrase that starts on a soft consonant is found a window or
  // two into it.
  const auto n = static_cast<std::int64_t>(regions.size());
  EXPECT_LT(onsets / n, 50);
  EXPECT_LT(offsets / n, 50);
  EXPECT_LT(worst_onset, 100);
  EXPECT_LT(worst_offset, 100);
}

// A run resumed piece by piece, on pieces that split windows anywhere, gives the frames of one
// run over the same audio at every point, the stream's short last window included.
TEST_F(SileroVadTest, ResumingInPiecesScoresAsOneRun) {
  auto clip = velto_asr::testing::read_speech_clip("phrases.f32");
  clip.resize(clip.size() - 100);
  auto whole = vad_->run(clip, 16000);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{512}, {320}, {1000, 24, 511, 513, 7}}) {
    VadState state;
    std::size_t at = 0;
    for (std::size_t k = 0; at < clip.size(); ++k) {
      const std::size_t n = std::min(pieces[k % pieces.size()], clip.size() - at);
      auto frames = vad_->resume(state, std::span(clip).subspan(at, n), 16000);
      ASSERT_TRUE(frames.has_value()) << frames.error();
      at += n;
      if (k % 97 == 0) {
        auto prefix = vad_->run(std::span(clip).first(at), 16000);
        ASSERT_TRUE(prefix.has_value());
        ASSERT_EQ(std::vector<VadFrame>(frames->begin(), frames->end()), *prefix) << "after " << at << " samples";
      }
    }
    EXPECT_EQ(state.frames, *whole);
    EXPECT_EQ(state.samples, clip.size());
  }

  // A rate the model does not take leaves a fresh state; so does a change of rate.
  VadState state;
  ASSERT_TRUE(vad_->resume(state, std::span(clip).first(1000), 16000).has_value());
  EXPECT_FALSE(vad_->resume(state, std::span(clip).first(10), 8000).has_value());
  EXPECT_EQ(state.samples, 0u);
  EXPECT_TRUE(state.frames.empty());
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
