/*
 * Checks tidy_turns on hand-written turn lists, then segment_and_embed with a scripted segmenter
 * and encoder in place of real models. The segmenter returns its fixed list whatever audio it is
 * given, so turns must be written in track positions, not window offsets. The encoder returns the
 * clip's length as its first value, which lets a test read from the result how much audio was
 * embedded.
 */
#include "velto_core/speaker/segmentation.hpp"

#include <gtest/gtest.h>

namespace velto_core::speaker {
namespace {

SpeechTurn single(std::uint64_t start, std::uint64_t end, std::uint8_t speaker) { return {start, end, true, speaker, false}; }
SpeechTurn overlapped(std::uint64_t start, std::uint64_t end) { return {start, end, false, 4, true}; }

TEST(SpeakerTidyTurns, BridgesAndAbsorbsWithoutLosingSpeech) {
  // In samples at 16 kHz: a turn under 2 s is short, and a gap must be under 0.3 s to be closed.
  constexpr std::uint64_t kMin = 32000, kGap = 4800;
  struct Case {
    const char* what;
    std::vector<SpeechTurn> in;
    std::vector<SpeechTurn> out;
  };
  // Touching turns of one speaker are not bridged, as bridging needs a gap above 0; they join only
  // if one is short. In the case ending at 46,400, the 1,600-sample turn has gaps of 0 on both
  // sides and the tie goes to the earlier turn. The 4,800 samples after it are short too and
  // follow.
  const Case cases[] = {
      {"a gap of 4,799 samples is bridged", {single(0, 40000, 1), single(44799, 80000, 1)}, {single(0, 80000, 1)}},
      {"a gap of 4,800 stays", {single(0, 40000, 1), single(44800, 80000, 1)}, {single(0, 40000, 1), single(44800, 80000, 1)}},
      {"single and overlap never bridge", {single(0, 40000, 1), overlapped(40100, 80000)}, {single(0, 40000, 1), overlapped(40100, 80000)}},
      {"a short turn between other speakers joins the nearer",
       {single(0, 40000, 0), single(42000, 72400, 1), single(74000, 120000, 2)},
       {single(0, 40000, 0), single(42000, 120000, 2)}},
      {"a short turn goes to its own speaker before a nearer other",
       {single(0, 40000, 0), single(40500, 60000, 1), single(60000, 120000, 1)},
       {single(0, 40000, 0), single(40500, 120000, 1)}},
      {"a neighbour that only touches it takes all of it",
       {single(0, 40000, 0), single(40000, 41600, 1), single(41600, 46400, 0)},
       {single(0, 46400, 0)}},
      {"a short turn with no speech near stays",
       {single(0, 40000, 0), single(50000, 60000, 1), single(70000, 120000, 2)},
       {single(0, 40000, 0), single(50000, 60000, 1), single(70000, 120000, 2)}},
      {"a lone short turn stays", {single(1000, 9000, 0)}, {single(1000, 9000, 0)}},
      {"order by start first", {single(50000, 90000, 2), single(0, 40000, 1)}, {single(0, 40000, 1), single(50000, 90000, 2)}},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_turns(c.in, kMin, kGap), c.out) << c.what;
}

class ScriptedSegmenter final : public SpeechSegmenter {
 public:
  std::vector<SpeechTurn> turns;
  std::expected<std::vector<SpeechTurn>, SegmentationError> segment(std::span<const float>, std::uint64_t) override { return turns; }
  std::size_t max_window_samples() const override { return kSegmenterWindow; }
};

class CountingEncoder final : public SpeakerEncoder {
 public:
  int calls = 0;
  // Counted from 0, so 1 fails the second call; -1 matches no call.
  int fail_at = -1;
  std::expected<std::vector<float>, SpeakerModelError> embed(std::span<const float> clip) override {
    if (calls++ == fail_at) return std::unexpected(SpeakerModelError{SpeakerModelError::Kind::Inference, "boom", {}});
    return std::vector<float>{static_cast<float>(clip.size()), 0.0F};
  }
  std::string space_id() const override { return "test"; }
  std::uint64_t dimension() const override { return 2; }
};

TEST(SpeakerSegmentAndEmbed, EmbedsAShortTurnWithTheAudioAroundIt) {
  ScriptedSegmenter seg;
  // 200 samples are half an analysis window, so the clip starts 100 earlier, at 15,900, and runs
  // to 16,300. The segment keeps the turn's own bounds.
  seg.turns = {single(16000, 16200, 0)};
  CountingEncoder enc;
  std::vector<float> window(32000);
  auto out = segment_and_embed(seg, enc, window, 0, SpeakerTuning{});
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1U);
  EXPECT_EQ((*out)[0].start, 16000U);
  EXPECT_EQ((*out)[0].end, 16200U);
  EXPECT_EQ((*out)[0].embedding[0], 400.0F);  // one analysis window's worth
}

TEST(SpeakerSegmentAndEmbed, EmbedsSingleTurnsInsideTheWindowOnly) {
  ScriptedSegmenter seg;
  const std::uint64_t b = 100000;
  // The window covers 100,000 to 240,000. The third turn ends at offset 130,000 and fits; the
  // fourth ends at 170,000, past the 140,000 samples held, and is skipped whole rather than cut.
  seg.turns = {single(b, b + 40000, 0), overlapped(b + 40000, b + 80000), single(b + 90000, b + 130000, 1),
               single(b + 130000, b + 170000, 2)};  // the last ends beyond the window
  CountingEncoder enc;
  std::vector<float> window(160000 - 20000);
  auto out = segment_and_embed(seg, enc, window, b, SpeakerTuning{});
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 2U);
  EXPECT_EQ((*out)[1].start, b + 90000);
  EXPECT_EQ((*out)[1].embedding[0], 40000.0F);
  EXPECT_EQ(enc.calls, 2);

  CountingEncoder failing;
  // The first turn embeds and the second fails, so the finished embedding is given up with the
  // rest.
  failing.fail_at = 1;
  auto failed = segment_and_embed(seg, failing, window, b, SpeakerTuning{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "speaker inference: boom");
}

}  // namespace
}  // namespace velto_core::speaker
