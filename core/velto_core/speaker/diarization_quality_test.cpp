#include <gtest/gtest.h>

#include <map>

#include "velto_core/speaker/diarization_test_support.hpp"
#include "velto_core/speaker/runs.hpp"

namespace velto_core::speaker::testing {
namespace {

// The embedded models on generated conversations. The bound is loose on purpose: it fails a
// model that no longer tells a man's and a woman's voice apart, not a small change in quality.
TEST(SpeakerDiarizationQuality, TwoDistinctVoicesAreToldApart) {
  auto models = load_embedded_speaker_models();
  ASSERT_TRUE(models) << models.error().text();
  const SpeakerTuning tuning;
  for (const char* name : {"two_distinct", "three", "close"}) {
    const auto c = load_conversation(name);
    ASSERT_FALSE(c.samples.empty()) << name;
    const auto hyp = diarize(*models->segmenter, *models->encoder, c.samples, tuning);
    const auto d = diarization_error(c.reference, hyp, c.samples.size(), 250);
    std::printf("%s: DER %.1f %% (missed %.1f, false alarm %.1f, confusion %.1f), %zu speakers found\n", name, 100 * d.der,
                100 * d.missed, 100 * d.false_alarm, 100 * d.confusion, d.hypothesis_speakers);
    if (std::string(name) == "two_distinct") { EXPECT_LT(d.der, 0.35); }
  }
}

// The local speaker holding most of a reference speaker's speech.
std::int32_t local_of(const tracks::SpeakerTrackSet& set, const std::vector<Turn>& reference, std::int32_t speaker) {
  std::map<std::int32_t, std::uint64_t> held;
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    for (const auto& t : reference) {
      if (t.speaker != speaker) continue;
      const auto lo = std::max(t.start, set.runs[i].start), hi = std::min(t.end, set.runs[i].end);
      if (hi > lo) held[set.locals[i]] += hi - lo;
    }
  }
  auto best = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return best == held.end() ? -1 : best->first;
}

// A voice saved from one meeting names its speaker in a later one (the same man's voice, now
// among three speakers).
TEST(SpeakerDiarizationQuality, ASavedVoiceIsMatchedInALaterMeeting) {
  auto models = load_embedded_speaker_models();
  ASSERT_TRUE(models);
  const SpeakerTuning tuning;
  const auto first = load_conversation("two_distinct");
  const auto earlier = diarized_set(*models->segmenter, *models->encoder, first.samples, tuning);
  const auto voice = tracks::track_voice(earlier, local_of(earlier, first.reference, 0), tuning);
  ASSERT_TRUE(voice);
  const runs::VoiceBank bank = {{"P", "Pat", {{voice->first, store::VoiceprintState::Confirmed, voice->second}}}};

  const auto second = load_conversation("three");
  const auto later = diarized_set(*models->segmenter, *models->encoder, second.samples, tuning);
  const std::int32_t pat = local_of(later, second.reference, 0);
  for (const auto& track : later.tracks) {
    const auto m = runs::match_run_to_voices(tuning, bank, track.centroid, track.total_ms);
    std::printf("local %d: score %.2f, %s\n", track.local, m.best,
                m.decision == runs::Decision::Accept ? "accepted" : m.decision == runs::Decision::Suggest ? "suggested" : "none");
    if (track.local == pat) {
      EXPECT_NE(m.decision, runs::Decision::None);
    }
  }
}

TEST(SpeakerDiarizationQuality, ScorerCountsMissesFalseAlarmsAndConfusion) {
  const std::vector<Turn> ref = {{0, 16000, 0}, {32000, 48000, 1}};
  // Swapped labels cost nothing; one second of the wrong speaker is all confusion.
  EXPECT_NEAR(diarization_error(ref, {{0, 16000, 7}, {32000, 48000, 3}}, 64000, 0).der, 0.0, 1e-9);
  const auto merged = diarization_error(ref, {{0, 16000, 7}, {32000, 48000, 7}}, 64000, 0);
  EXPECT_NEAR(merged.confusion, 0.5, 1e-9);
  const auto missed = diarization_error(ref, {{0, 16000, 7}}, 64000, 0);
  EXPECT_NEAR(missed.missed, 0.5, 1e-9);
  // The collar takes the edges out of the score.
  EXPECT_NEAR(diarization_error(ref, {{4000, 12000, 1}, {36000, 44000, 2}}, 64000, 250).der, 0.0, 1e-9);
}

}  // namespace
}  // namespace velto_core::speaker::testing
