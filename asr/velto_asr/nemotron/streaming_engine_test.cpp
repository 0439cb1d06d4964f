/*
 * Tests the streaming engine at two levels. The GrainChunker tests put a fake runner behind a real
 * engine handle and read its log, which shows the tensors and frame counts that were sent, so
 * grain timing, trimming, padding and failure can be checked exactly. The StreamingEngineTest
 * fixture loads the small model from disk and checks the text that comes out. Both levels drive
 * the engine through its public calls and look at the stream through its read-only accessor.
 */
#include "velto_asr/nemotron/streaming_engine.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/testing/fake_nemotron_runner.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_asr/testing/speech_clips.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::FakeNemotronRunner;
using testing::FakeRunnerLog;

using testing::kNemotronModelId;
using testing::kTestModels;

// The seed is fixed, so each call starts the same sequence and a test sees the same signal on
// every run.
std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// Parts on the fake runner, with the tiny model's real vocabulary.
NemotronParts fake_parts(const std::shared_ptr<FakeRunnerLog>& log) {
  auto vocab = murrow::read_tokenizer_model(kTestModels / "nemotron");
  EXPECT_TRUE(vocab.has_value());
  // The dims and the suppressed ids are both taken from the vocabulary before it is moved into the
  // parts below; after that move it must not be read.
  const auto dims = testing::tiny_dims(vocab->size());
  auto handle = start_nemotron_engine(std::make_unique<FakeNemotronRunner>(log, dims), false,
                                      std::make_shared<Batch2Stats>());
  EXPECT_TRUE(handle.has_value());
  auto suppressed = std::make_shared<const std::vector<std::uint64_t>>(murrow::language_tag_tokens(*vocab));
  return NemotronParts{std::move(*handle), std::make_shared<const murrow::Vocabulary>(std::move(*vocab)),
                       std::make_shared<const murrow::MelFilterbank>(streaming_filterbank()), std::move(suppressed),
                       dims};
}

// Frame f of the whole signal's features, band by band.
std::vector<float> column(const Features& f, std::size_t frame) {
  std::vector<float> c(kMelBands);
  for (std::size_t b = 0; b < kMelBands; ++b) c[b] = f.at(b, frame);
  return c;
}
std::vector<float> column(const ArrayF& grain, std::size_t col) {
  std::vector<float> c(kMelBands);
  // The grain is stored band by band, 65 values to a row, so column 9 of band 2 is at 2 * 65 + 9 =
  // 139.
  for (std::size_t b = 0; b < kMelBands; ++b) c[b] = grain.data[b * kGrainTensorFrames + col];
  return c;
}

// Feeds 16 samples at a time to find the exact count at which each grain is decoded. The first
// needs 8944 samples and each later one 8960 more, so the second comes at 17904. All four points
// are multiples of 16, so the step hits them exactly.
TEST(GrainChunker, DecodesGrainsAtTheirPoints) {
  auto log = std::make_shared<FakeRunnerLog>();
  NemotronStreamingEngine engine(fake_parts(log), kNemotronModelId, std::nullopt);
  const auto x = noise(4 * 8960);
  std::vector<std::size_t> decoded_at;
  for (std::size_t fed = 0; fed < x.size(); fed += 16) {
    ASSERT_TRUE(engine.feed(std::span<const float>(x).subspan(fed, 16)).has_value());
    if (engine.stream().grains_decoded > decoded_at.size()) decoded_at.push_back(fed + 16);
  }
  EXPECT_EQ(decoded_at, (std::vector<std::size_t>{8944, 17904, 26864, 35824}));
  EXPECT_EQ(engine.samples_fed(), x.size());

  // Twenty thousand samples at once still decode one grain.
  engine.reset();
  // 20000 samples would be enough for two grains, the second being due at 17904, but one feed
  // decodes at most one.
  ASSERT_TRUE(engine.feed(noise(20000)).has_value());
  EXPECT_EQ(engine.stream().grains_decoded, 1u);
}

// Compares each streamed grain with features computed over the whole signal at once. Equality is
// exact, so a trim that shifted the frame grid or cut away samples still needed for a look-back
// would show up here.
TEST(GrainChunker, GrainsCarryTheFeaturesOfTheWholeSignalThroughTrimming) {
  auto log = std::make_shared<FakeRunnerLog>();
  NemotronStreamingEngine engine(fake_parts(log), kNemotronModelId, std::nullopt);
  const auto x = noise(8944 + 8960 + 12096 + 8960 * 4);
  const auto whole = compute_log_mel(streaming_filterbank(), x);
  std::size_t fed = 0;
  // The three feeds add up to 30000 samples and decode three grains. The last feed is larger than
  // a grain, so that the buffer grows past the trim threshold.
  for (std::size_t n : {8944u, 8960u, 12096u}) {
    ASSERT_TRUE(engine.feed(std::span<const float>(x).subspan(fed, n)).has_value());
    fed += n;
  }
  // The trim of the worked example: cut 19040, keep 10960, next grain at 7840.
  EXPECT_EQ(engine.stream().samples.size(), 10960u);
  // The fourth grain starts at 3 * 8960 = 26880 in the signal; less the 19040 samples cut, that is
  // 7840 in the buffer. The cut is 119 whole hops of 160, which keeps the frames aligned.
  EXPECT_EQ(engine.stream().grain_start, 7840u);
  while (fed < x.size()) {
    ASSERT_TRUE(engine.feed(std::span<const float>(x).subspan(fed, 8960)).has_value());
    fed += 8960;
  }
  std::lock_guard lock(log->mutex);
  // Three grains from the first feeds and one from each of the four feeds of 8960.
  ASSERT_EQ(log->features.size(), 7u);
  for (std::size_t g = 0; g < log->features.size(); ++g) {
    SCOPED_TRACE(g);
    const auto& t = log->features[g];
    EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 128, 65}));
    EXPECT_EQ(log->frame_counts[g], 65u);
    for (std::size_t c = 0; c < kGrainTensorFrames; ++c) {
      const bool before_first = g == 0 && c < kLookbackFrames;
      // Column c of grain g is frame g * 56 + c - 9 of the signal: grain 1 begins at frame 47. The
      // case before the first frame is split off because the unsigned index would wrap there.
      const auto want = before_first ? std::vector<float>(kMelBands, 0.0f) : column(whole, g * 56 + c - 9);
      ASSERT_EQ(column(t, c), want) << "column " << c;
    }
  }
}

// Both engines share one handle and one log, so the clean engine has to decode its reference
// before the failure is armed.
TEST(GrainChunker, AFailedDecodeLeavesTheStreamWhereItWas) {
  auto log = std::make_shared<FakeRunnerLog>();
  auto parts = fake_parts(log);
  NemotronStreamingEngine failing(parts, kNemotronModelId, std::nullopt);
  NemotronStreamingEngine clean(parts, kNemotronModelId, std::nullopt);
  const auto x = noise(8944);
  ASSERT_TRUE(clean.feed(x).has_value());
  log->fail_decode_marks = {0.0f};  // the first grain's mark: its look-back column is zero
  auto failed = failing.feed(x);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(asr_engine_error_fmt(failed.error()), "asr inference failed: Model error: fake decoder failed");
  EXPECT_EQ(failing.samples_fed(), 0u);
  EXPECT_EQ(failing.stream().grains_decoded, 0u);
  EXPECT_EQ(failing.stream().grain_start, 0u);
  EXPECT_EQ(*failing.stream().state, new_nemotron_state(parts.dims));
  // A retry redoes the same grain from the same state.
  ASSERT_TRUE(failing.feed({}).has_value());
  EXPECT_EQ(failing.stream().token_ids, clean.stream().token_ids);
  EXPECT_EQ(*failing.stream().state, *clean.stream().state);
}

// The frame count is samples / 160 + 1 for a clip that is not empty. 8000 samples give 51 frames,
// sent as 60 with the look-back; 8960 give 57, sent as 65 and then 1 + 9 = 10. An empty clip never
// reaches the runner.
TEST(GrainChunker, TranscribeCutsTheClipIntoChunks) {
  struct Case {
    std::size_t samples;
    std::vector<std::uint64_t> frame_counts;
  };
  for (const auto& c : {Case{0, {}}, Case{8000, {60}}, Case{8960, {65, 10}}}) {
    auto log = std::make_shared<FakeRunnerLog>();
    NemotronStreamingEngine engine(fake_parts(log), kNemotronModelId, std::nullopt);
    const auto x = noise(c.samples);
    auto t = engine.transcribe(x);
    ASSERT_TRUE(t.has_value());
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->frame_counts, c.frame_counts) << c.samples;
    if (c.samples == 8960) {
      const auto whole = compute_log_mel(streaming_filterbank(), x);
      // The second chunk starts with look-back frame 47, has its one new frame, 56, in column 9
      // and is zero from column 10 on.
      EXPECT_EQ(column(log->features[1], 0), column(whole, 47));
      EXPECT_EQ(column(log->features[1], 9), column(whole, 56));
      EXPECT_EQ(column(log->features[1], 10), std::vector<float>(kMelBands, 0.0f));
    }
  }
}

TEST(GrainChunker, WithoutAnEngineThreadGrainsFail) {
  auto log = std::make_shared<FakeRunnerLog>();
  auto parts = fake_parts(log);
  parts.engine.reset();
  NemotronStreamingEngine engine(parts, kNemotronModelId, std::nullopt);
  // 9000 samples are past the 8944 mark, so a grain is due and the missing engine is noticed; the
  // samples must still be held afterwards.
  auto r = engine.feed(noise(9000));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(asr_engine_error_fmt(r.error()), "asr inference failed: Model error: the Nemotron engine thread stopped");
  EXPECT_EQ(engine.samples_fed(), 0u);
  EXPECT_EQ(engine.stream().samples.size(), 9000u);
}

class StreamingEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_nemotron_model(kTestModels / "nemotron", kNemotronModelId);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use engine_
    // without a null check.
    ASSERT_TRUE(loaded.has_value()) << asr_engine_error_fmt(loaded.error());
    engine_ = std::move(*loaded);
  }
  std::unique_ptr<NemotronStreamingEngine> engine_;
};

TEST_F(StreamingEngineTest, TranscribesSpeechWhileItStreams) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  // The second pass repeats the clip on the same engine, so ids or state that survived the reset
  // would change its text.
  for (std::uint32_t epoch = 0; epoch < 2; ++epoch) {
    std::string partials;
    std::uint64_t fed = 0;
    for (std::size_t at = 0; at < clip.size(); at += kGrainSamples) {
      const auto n = std::min(kGrainSamples, clip.size() - at);
      auto p = engine_->feed(std::span<const float>(clip).subspan(at, n));
      ASSERT_TRUE(p.has_value()) << asr_engine_error_fmt(p.error());
      fed += n;
      EXPECT_EQ(p->samples_fed, fed);
      EXPECT_EQ(p->epoch, epoch);
      partials += p->text;
    }
    // Joined partials keep the space in front of the first word, while the final transcript below
    // starts without it.
    EXPECT_EQ(partials, " hello world from velto");  // the language tag never reaches text
    auto t = engine_->finalize_stream();
    ASSERT_TRUE(t.has_value()) << asr_engine_error_fmt(t.error());
    EXPECT_EQ(t->text, "hello world from velto");
    EXPECT_TRUE(t->pieces.empty());
    EXPECT_EQ(t->model_id, kNemotronModelId);
    EXPECT_EQ(t->execution_provider, ExecutionProvider::Kind::Cpu);
    EXPECT_EQ(t->backend, "nemotron-streaming (velto stream 1, engine 1 / murrow 0.3.6 vocab / onnxruntime 1.24.3)");
    engine_->reset();
    EXPECT_EQ(engine_->epoch(), epoch + 1);
    EXPECT_EQ(engine_->samples_fed(), 0u);
  }
  EXPECT_EQ(engine_->paired_grain_count(), 0u);
}

TEST_F(StreamingEngineTest, TranscribesAWholeClip) {
  auto t = engine_->transcribe(velto_asr::testing::read_speech_clip("hello.f32"));
  ASSERT_TRUE(t.has_value()) << asr_engine_error_fmt(t.error());
  EXPECT_EQ(t->text, "hello world from velto");
  // An empty clip after a spoken one must give no text, which shows that ids do not carry over
  // between calls.
  auto empty = engine_->transcribe({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
}

TEST_F(StreamingEngineTest, SilenceGivesNoText) {
  // With nothing fed, the stream holds only the silence that finalize_stream adds itself.
  auto never_fed = engine_->finalize_stream();
  ASSERT_TRUE(never_fed.has_value());
  EXPECT_EQ(never_fed->text, "");
  engine_->reset();
  auto p = engine_->feed(std::vector<float>(8960, 0.0f));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->text, "");
  EXPECT_EQ(engine_->stream().grains_decoded, 1u);
  EXPECT_EQ(engine_->name(), "nemotron-streaming");
  EXPECT_FALSE(engine_->is_batch());
  EXPECT_EQ(engine_->placement(), cpu_placement());
}

}  // namespace
}  // namespace velto_asr::nemotron
