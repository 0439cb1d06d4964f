#include "velto_core/speaker/runs.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velto_core::speaker::runs {
namespace {

using store::VoiceprintState;

std::vector<float> at_cos(float c) { return {c, std::sqrt(1.0F - c * c), 0.0F}; }
const std::vector<float> kAxis = {1.0F, 0.0F, 0.0F};

store::VoiceBankEntry person(std::string id, std::vector<store::VoiceBankVoice> voices) {
  return {std::move(id), "name", std::move(voices)};
}
store::VoiceBankVoice voice(std::vector<float> e, VoiceprintState s, std::uint64_t clean_ms) { return {std::move(e), s, clean_ms}; }

Segment seg(std::uint64_t start_ms, std::uint64_t ms) { return {start_ms * 16, (start_ms + ms) * 16, true, 0, false}; }

TEST(SpeakerVoiceMatch, Decisions) {
  const SpeakerTuning t;
  struct Case {
    const char* what;
    VoiceBank bank;
    std::uint64_t clean_ms;
    Decision decision;
    std::optional<std::string> person;
  };
  const Case cases[] = {
      {"no candidates", {}, 20000, Decision::None, std::nullopt},
      {"one person, strong confirmed, above threshold: no margin needed",
       {person("A", {voice(at_cos(0.56F), VoiceprintState::Confirmed, 15000)})}, 20000, Decision::Accept, "A"},
      {"a candidate voiceprint only suggests", {person("A", {voice(at_cos(0.9F), VoiceprintState::Candidate, 15000)})}, 20000,
       Decision::Suggest, "A"},
      {"margin of 0.07 suggests",
       {person("A", {voice(at_cos(0.62F), VoiceprintState::Trusted, 20000)}),
        person("B", {voice(at_cos(0.55F), VoiceprintState::Trusted, 20000)})},
       20000, Decision::Suggest, "A"},
      {"a strong voiceprint at 0.5 wins over a weak one at 0.9",
       {person("A", {voice(at_cos(0.9F), VoiceprintState::Trusted, 1000), voice(at_cos(0.5F), VoiceprintState::Trusted, 15000)}),
        person("B", {voice(at_cos(0.7F), VoiceprintState::Trusted, 1000)})},
       20000, Decision::Suggest, "B"},
      {"too little clean speech names nobody but keeps the person",
       {person("A", {voice(at_cos(0.9F), VoiceprintState::Trusted, 20000)})}, 2999, Decision::None, "A"},
      {"revoked and other lengths are never compared",
       {person("A", {voice(at_cos(0.9F), VoiceprintState::Revoked, 20000), voice({1.0F, 0.0F}, VoiceprintState::Trusted, 20000)})},
       20000, Decision::None, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = best_voiceprint_match(t, kAxis, c.clean_ms, c.bank, t.accept_threshold);
    EXPECT_EQ(m.decision, c.decision) << c.what;
    EXPECT_EQ(m.person, c.person) << c.what;
  }
  // A short segment is accepted at 0.5, a 3 s one needs 0.55.
  const VoiceBank bank = {person("A", {voice(at_cos(0.52F), VoiceprintState::Trusted, 20000)})};
  EXPECT_EQ(match_segment_to_voices(t, bank, kAxis, 2500, 20000).decision, Decision::Accept);
  EXPECT_EQ(match_segment_to_voices(t, bank, kAxis, 3000, 20000).decision, Decision::Suggest);
}

TEST(SpeakerRunTracker, JoiningAndNaming) {
  const SpeakerTuning t;
  auto mic = new_tracker(t, {}, false);
  assign_segment_to_run(mic, seg(0, 1000), kAxis);
  EXPECT_EQ(assign_segment_to_run(mic, seg(2000, 1000), at_cos(-1.0F)).run, 0U);

  auto sys = new_tracker(t, {}, true);
  EXPECT_EQ(assign_segment_to_run(sys, seg(0, 2000), {1, 0, 0, 0}).run, 0U);
  EXPECT_EQ(assign_segment_to_run(sys, seg(3000, 2000), {0.67F, 0.7424F, 0, 0}).run, 1U);
  // 17/25: exactly the join threshold.
  EXPECT_EQ(assign_segment_to_run(sys, seg(6000, 2000), {17, -4, -8, -16}).run, 0U);
  // Too short to tell a voice on its own: it joins the run it is most like, however unlike.
  EXPECT_EQ(assign_segment_to_run(sys, seg(9000, 1999), {0.1F, 0.2F, 0.9747F, 0}).run, 1U);
  EXPECT_EQ(sys.runs.size(), 2U);

  // Named runs: the first accepted run keeps the name; a second one is only listed.
  const VoiceBank bank = {person("P", {voice(kAxis, VoiceprintState::Trusted, 20000)})};
  auto named = new_tracker(t, bank, true);
  named.join_threshold = 2.0F;  // every segment its own run unless a voice decides
  EXPECT_EQ(assign_segment_to_run(named, seg(0, 4000), kAxis).match.decision, Decision::Accept);
  ASSERT_EQ(named.names_map.size(), 1U);
  // A later segment that matches the voice joins the named run.
  EXPECT_EQ(assign_segment_to_run(named, seg(5000, 4000), kAxis).run, 0U);
  named.names_map.clear();
  named.names_map.emplace_back("Q", 0);
  assign_segment_to_run(named, seg(10000, 4000), kAxis);
  EXPECT_EQ(named.names.size(), 2U);
}

TEST(SpeakerRunTracker, CloseRunKeepsOutAVoiceThatOnlyPassesTheThreshold) {
  SpeakerTuning t;
  t.run_join_threshold = 0.6F;
  // One voice whose pieces join at 0.90 and 0.76 (a synthesiser's), then another voice that
  // scores 0.63 against it.
  const std::vector<std::vector<float>> close = {kAxis, {0.9F, 0.4359F, 0}, {0.9F, -0.4359F, 0}};
  const std::vector<float> other = {0.66F, 0, 0.7513F};
  struct Case {
    const char* what;
    float spread;
    std::uint64_t other_ms;
    std::uint32_t run;
  };
  const Case cases[] = {
      {"past the threshold but well below the run's own agreement: a run of its own", 0.15F, 2000, 1},
      {"without the spread the threshold alone lets it in", 0.0F, 2000, 0},
      {"a piece too short to tell joins the nearest run all the same", 0.15F, 1999, 0},
  };
  for (const auto& c : cases) {
    t.run_join_spread = c.spread;
    auto sys = new_tracker(t, {}, true);
    std::uint64_t at = 0;
    for (const auto& e : close) {
      EXPECT_EQ(assign_segment_to_run(sys, seg(at, 2000), e).run, 0U) << c.what;
      at += 3000;
    }
    const auto assigned = assign_segment_to_run(sys, seg(at, c.other_ms), other);
    EXPECT_EQ(assigned.run, c.run) << c.what;
    // The trace shows what the run held the piece to: 0.83 less the spread.
    EXPECT_NEAR(assigned.threshold, c.spread > 0 ? 0.68F : 0.6F, 1e-3F) << c.what;
  }
  // A run whose pieces joined at 0.62 and 0.87 (own 0.74: a recorded person's) is held to the
  // threshold alone, and takes a piece at 0.61.
  t.run_join_spread = 0.15F;
  auto loose = new_tracker(t, {}, true);
  std::uint64_t at = 0;
  for (const std::vector<float>& e : {kAxis, std::vector<float>{0.62F, 0.7846F, 0}, std::vector<float>{0.75F, 0.66F, 0}}) {
    EXPECT_EQ(assign_segment_to_run(loose, seg(at, 2000), e).run, 0U);
    at += 3000;
  }
  EXPECT_EQ(assign_segment_to_run(loose, seg(at, 2000), {0.8745F, -0.4592F, -0.1559F}).run, 0U);
}

}  // namespace
}  // namespace velto_core::speaker::runs
