#include <gtest/gtest.h>

#include "velto_core/speaker/diarization_test_support.hpp"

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
    if (std::string(name) == "two_distinct") EXPECT_LT(d.der, 0.35);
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
