#include "velto_asr/vad/silero_vad.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad_test_support.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/testing/read_file.hpp"

namespace velto_asr::vad {
namespace {

const std::filesystem::path kSpeech = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speech";

// A clip's facts, written beside it by the generator.
velto_base::json::Value clip_facts(const std::string& name) {
  return velto_base::json::parse(velto_base::testing::read_file(kSpeech / name)).value();
}

TEST_F(SileroVadTest, MarksTheSpokenWindowsOfRealSpeech) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  const auto facts = clip_facts("hello.json");
  const auto speech_start_ms = static_cast<std::uint32_t>(facts.find("speech_start")->as_unsigned() / 16);
  const auto speech_end_ms = static_cast<std::uint32_t>(facts.find("speech_end")->as_unsigned() / 16);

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
  const auto facts = clip_facts("phrases.json");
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
  const auto phrases = facts.find("phrases")->items();
  ASSERT_EQ(regions.size(), phrases.size());
  std::int64_t worst_onset = 0, worst_offset = 0, onsets = 0, offsets = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto start_ms = static_cast<std::int64_t>(phrases[i].items()[0].as_unsigned() / 16);
    const auto end_ms = static_cast<std::int64_t>(phrases[i].items()[1].as_unsigned() / 16);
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

}  // namespace
}  // namespace velto_asr::vad
