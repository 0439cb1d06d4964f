// The Silero model run in pieces, at the edges of its windows, and at its threshold.
#include "velto_asr/vad/silero_vad.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad_test_support.hpp"

namespace velto_asr::vad {
namespace {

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
