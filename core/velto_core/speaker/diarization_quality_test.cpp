#include <gtest/gtest.h>

#include <cstdio>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/speaker/diarization_test_support.hpp"

namespace velto_core::speaker::testing {
namespace {

// The first minute of a generated conversation, its turns cut there.
Conversation first_minute(const std::string& name) {
  auto c = load_conversation(name);
  constexpr std::uint64_t kMinute = 60 * 16000;
  if (c.samples.size() > kMinute) c.samples.resize(kMinute);
  std::erase_if(c.reference, [](const Turn& t) { return t.start >= kMinute; });
  for (auto& t : c.reference) t.end = std::min(t.end, kMinute);
  return c;
}

class SpeakerDiarizationQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_embedded_speaker_models();
    ASSERT_TRUE(loaded) << loaded.error().text();
    models_ = std::move(*loaded);
  }
  // The live lane's and the refine's error on the first minute; the refine never does worse.
  void expect_told_apart(const std::string& name, double bound, std::size_t speakers) {
    const auto c = first_minute(name);
    ASSERT_FALSE(c.samples.empty()) << name;
    const auto run = run_meeting(models_, c.samples, tuning_);
    const auto live = diarization_error(c.reference, turns_of(run.live), c.samples.size(), 250);
    const auto refined = diarization_error(c.reference, turns_of(run.refined), c.samples.size(), 250);
    std::printf("%s: live DER %.1f %% (%zu speakers), refine DER %.1f %% (%zu speakers; missed %.1f, false alarm %.1f, confusion %.1f)\n",
                name.c_str(), 100 * live.der, live.hypothesis_speakers, 100 * refined.der, refined.hypothesis_speakers, 100 * refined.missed,
                100 * refined.false_alarm, 100 * refined.confusion);
    EXPECT_LE(live.der, bound) << name;
    EXPECT_LE(refined.der, bound) << name;
    EXPECT_LE(refined.der, live.der + 1e-9) << name;
    EXPECT_EQ(refined.hypothesis_speakers, speakers) << name;
  }

  SpeakerModels models_;
  SpeakerTuning tuning_ = models_tuning();
};

// Loose bounds that a broken model fails (two voices taken for one score about half); the
// benchmark holds the figures.
TEST_F(SpeakerDiarizationQuality, AManAndAWoman) { expect_told_apart("pair", 0.3, 2); }
TEST_F(SpeakerDiarizationQuality, APairOverALoudNoiseFloor) { expect_told_apart("noisy", 0.3, 2); }
TEST_F(SpeakerDiarizationQuality, AFastExchangeWithoutPauses) { expect_told_apart("fast", 0.3, 2); }
TEST_F(SpeakerDiarizationQuality, ThreeVoices) { expect_told_apart("three", 0.35, 3); }
// Two men whose voices each agree closely with themselves, changing without a pause: the change
// lies far below what a recorded person's own speech reaches, so only a level taken from the
// window's own voices cuts it; without it both are one speaker (about half wrong).
TEST_F(SpeakerDiarizationQuality, TwoMenAlikeWithoutPauses) { expect_told_apart("fresh-men-fast", 0.3, 2); }
// One person alone on a call, whom the live lane shows as two speakers: a recorded person's words
// agree little with one another. The meeting's voice graph, allowed one voice, finds one, and the
// stop shows one speaker.
TEST_F(SpeakerDiarizationQuality, APersonAloneIsOneSpeakerAfterTheStop) { expect_told_apart("dev-solo-ktuberling-da", 0.3, 1); }

// A voice saved from one meeting names or suggests its person in a later one, and names nobody
// in a meeting the person is not in, where it is offered for fewer than half of the turns.
TEST_F(SpeakerDiarizationQuality, ASavedVoiceNamesItsPersonAndNoStranger) {
  const auto first = load_conversation("pair");  // bob and ann
  const auto earlier = run_meeting(models_, first.samples, tuning_);
  const auto voice = earlier.voices.find(speaker_of(earlier.refined, first.reference, 0));
  ASSERT_NE(voice, earlier.voices.end());
  velto_base::testing::TempDir dir;
  const auto bank = save_voice(dir.path(), "Bob", voice->second.first, voice->second.second, models_.encoder->space_id(), tuning_);
  ASSERT_EQ(bank.size(), 1u);
  const std::string bob = bank.front().person;

  const auto with = load_conversation("men");  // bob and cal
  const auto there = run_meeting(models_, with.samples, tuning_, bank);
  for (const auto* lane : {&there.live, &there.refined}) {
    const auto found = identifications(*lane, with.reference, 0, bob);
    EXPECT_GE(found.named_or_suggested * 5, found.turns * 4) << found.named_or_suggested << " of " << found.turns;
    EXPECT_EQ(found.false_turns, 0u);
    // The generated models' strangers can score as high as the person: they only suggest.
    if (generated_speaker_models()) {
      EXPECT_EQ(found.identified, 0u);
    }
  }
  const auto without = first_minute("three");  // eli, fay and gus
  const auto absent = run_meeting(models_, without.samples, tuning_, bank);
  for (const auto* lane : {&absent.live, &absent.refined}) {
    const auto found = identifications(*lane, without.reference, -1, bob);
    EXPECT_EQ(found.false_turns, 0u);
    // Each suggestion asks the user; most strangers are not offered as the person.
    EXPECT_LT(found.suggested_strangers * 2, found.stranger_turns) << found.suggested_strangers << " of " << found.stranger_turns;
  }
}

TEST_F(SpeakerDiarizationQuality, ScorerCountsMissesFalseAlarmsConfusionAndOverlap) {
  const std::vector<Turn> ref = {{0, 16000, 0}, {32000, 48000, 1}};
  // Swapped labels cost nothing; one second of the wrong speaker is all confusion.
  EXPECT_NEAR(diarization_error(ref, {{0, 16000, 7}, {32000, 48000, 3}}, 64000, 0).der, 0.0, 1e-9);
  const auto merged = diarization_error(ref, {{0, 16000, 7}, {32000, 48000, 7}}, 64000, 0);
  EXPECT_NEAR(merged.confusion, 0.5, 1e-9);
  const auto missed = diarization_error(ref, {{0, 16000, 7}}, 64000, 0);
  EXPECT_NEAR(missed.missed, 0.5, 1e-9);
  // Speech nobody was given to is missed, not a speaker of its own.
  EXPECT_NEAR(diarization_error(ref, {{0, 16000, -1}, {32000, 48000, 3}}, 64000, 0).missed, 0.5, 1e-9);
  // The collar takes the edges out of the score.
  EXPECT_NEAR(diarization_error(ref, {{4000, 12000, 1}, {36000, 44000, 2}}, 64000, 250).der, 0.0, 1e-9);
  // Two people at once: the one the hypothesis gives is right, the other is missed.
  const auto overlap = diarization_error({{0, 16000, 0}, {8000, 16000, 1}}, {{0, 16000, 5}}, 16000, 0);
  EXPECT_NEAR(overlap.missed, 8000.0 / 24000.0, 1e-9);
  EXPECT_NEAR(overlap.confusion, 0.0, 1e-9);
}

}  // namespace
}  // namespace velto_core::speaker::testing
