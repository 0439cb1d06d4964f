#include "velto_core/segmentation/boundary.hpp"

#include <gtest/gtest.h>

#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::segmentation {
namespace {

using namespace testing;

TEST(Boundary, CutsAfterSilenceAtHardLimitAndAtPauses) {
  LoudnessVad vad;
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  // One second of speech then silence: a cut 200 ms after the last speech frame (992 ms).
  auto audio = cat({tone(1000, 10), tone(1500, 0)});
  std::optional<SpeechSegment> seg;
  for (std::size_t i = 0; i < audio.size() && !seg; i += 1600) {
    auto r = boundary_detector_push(d, vad, std::span(audio).subspan(i, 1600));
    ASSERT_TRUE(r);
    seg = std::move(*r);
  }
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->start_ms, 0u);
  EXPECT_EQ(seg->end_ms, 1192u);
  EXPECT_FALSE(seg->forced);
  EXPECT_EQ(d.offset_ms, 1192u);

  // 35 s without a usable pause: forced cut at exactly 30 s.
  BoundaryDetector h(kDictationBoundaryConfig, kTestRate);
  std::optional<SpeechSegment> hard;
  auto talk = tone(1000, 10);
  for (int i = 0; i < 35 && !hard; ++i) {
    auto r = boundary_detector_push(h, vad, talk);
    ASSERT_TRUE(r);
    if (*r && (*r)->end_ms == 30000) hard = std::move(*r);
  }
  ASSERT_TRUE(hard);
  EXPECT_TRUE(hard->forced);
  EXPECT_EQ(hard->samples.size(), 30u * 16000u);

  // A long buffer with one short pause gets cut in its middle, forced.
  BoundaryDetector p(kDictationBoundaryConfig, kTestRate);
  auto paused = cat({tone(15000, 10), tone(320, 0), tone(6000, 10)});
  std::optional<SpeechSegment> pause_cut;
  for (std::size_t i = 0; i < paused.size() && !pause_cut; i += 4800) {
    auto r = boundary_detector_push(p, vad, std::span(paused).subspan(i, std::min<std::size_t>(4800, paused.size() - i)));
    ASSERT_TRUE(r);
    pause_cut = std::move(*r);
  }
  ASSERT_TRUE(pause_cut);
  EXPECT_TRUE(pause_cut->forced);
  EXPECT_NEAR(static_cast<int>(pause_cut->end_ms), 15160, 40);

  vad.fail = true;
  BoundaryDetector f(kDictationBoundaryConfig, kTestRate);
  EXPECT_EQ(boundary_detector_push(f, vad, tone(400, 10)).error(), "session run failed");
}

// The detector's voice-activity run goes on between polls; a second detector that scores its
// whole buffer afresh at every poll must see the same frames and cut at the same points.
void expect_resumed_run_matches_whole_runs(VadEngine& vad, VadEngine& reference, const std::vector<float>& audio,
                                           std::size_t check_every) {
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  BoundaryDetector whole(kDictationBoundaryConfig, kTestRate);
  std::size_t cuts = 0;
  for (std::size_t i = 0, k = 0; i < audio.size(); i += 320, ++k) {
    const auto chunk = std::span(audio).subspan(i, std::min<std::size_t>(320, audio.size() - i));
    whole.vad_run = {};
    auto got = boundary_detector_push(d, vad, chunk);
    auto want = boundary_detector_push(whole, reference, chunk);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->has_value(), want->has_value()) << "at " << i;
    if (*got) {
      ++cuts;
      EXPECT_EQ((*got)->start_ms, (*want)->start_ms);
      EXPECT_EQ((*got)->end_ms, (*want)->end_ms);
      EXPECT_EQ((*got)->forced, (*want)->forced);
      EXPECT_EQ((*got)->samples, (*want)->samples);
    }
    if (k % check_every == 0 || i + 320 >= audio.size()) {
      auto frames = boundary_detector_frames(d, vad);
      auto fresh = reference.run(d.buffer, kTestRate);
      ASSERT_TRUE(frames && fresh);
      ASSERT_EQ(std::vector<VadFrame>(frames->begin(), frames->end()), *fresh) << "at " << i;
    }
  }
  EXPECT_GT(cuts, 1u);
}

TEST(Boundary, ResumedVoiceActivityMatchesWholeBufferRuns) {
  {
    SCOPED_TRACE("scripted detector");
    LoudnessVad vad, reference;
    // Cuts after silence, at a pause of a long buffer and at the hard limit.
    const auto audio = cat({tone(2000, 10), tone(1200, 0), tone(15000, 20), tone(320, 0), tone(6000, 10),
                            tone(33000, 30), tone(700, 0)});
    expect_resumed_run_matches_whole_runs(vad, reference, audio, 1);
  }
  {
    SCOPED_TRACE("silero");
    auto vad = velto_asr::vad::load_silero_vad(0.5f);
    auto reference = velto_asr::vad::load_silero_vad(0.5f);
    ASSERT_TRUE(vad && reference);
    const auto phrases = velto_asr::testing::read_speech_clip("phrases.f32");
    const auto audio = cat({phrases, tone(1500, 0), phrases});
    expect_resumed_run_matches_whole_runs(*vad, *reference, audio, 25);
  }
}

// A poll scores only the audio that arrived since the one before (and the short last window
// again); the trim of the final tail scores only what came after the last poll.
TEST(Boundary, EachPollScoresOnlyTheNewAudio) {
  LoudnessVad vad;
  BoundaryDetector d(kDictationBoundaryConfig, kTestRate);
  // 19 s of speech without a pause: no cut, one growing buffer.
  const auto audio = tone(19000, 10);
  std::size_t polls = 0;
  for (std::size_t i = 0; i + 320 <= audio.size(); i += 320) {
    const std::size_t before = vad.scored;
    const std::size_t whole_before = d.vad_run.samples / 512;
    auto r = boundary_detector_push(d, vad, std::span(audio).subspan(i, 320));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    if (vad.scored == before) continue;
    ++polls;
    const std::size_t whole_now = d.buffer.size() / 512;
    EXPECT_LE(vad.scored - before, whole_now - whole_before + 1) << "at " << i;
  }
  EXPECT_GE(polls, 60u);
  EXPECT_LT(vad.scored, audio.size() / 512 + 2 * polls);

  const std::size_t before = vad.scored;
  auto tail = boundary_detector_frames(d, vad);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), (audio.size() + 511) / 512);
  EXPECT_LE(vad.scored - before, 300u * 16u / 512u + 2u);
}

}  // namespace
}  // namespace velto_core::segmentation
