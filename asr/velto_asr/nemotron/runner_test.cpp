/*
 * Runs the onnxruntime-backed runner on a tiny model from disk whose results can be worked out by
 * hand, so tokens, shapes and cache values are compared with literal numbers. Token ids travel as
 * floats inside the encoded frames. One helper builds encoder input with a chosen counter in the
 * channel cache; another builds encoder output directly, so decoding is tested without running the
 * encoder. Each stream's state is passed in by the test, which is how two calls are made to
 * continue one stream.
 */
#include "velto_asr/nemotron/runner.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/testing/fake_nemotron_runner.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace velto_asr::nemotron {
namespace {

const std::filesystem::path kModel = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "nemotron";
constexpr std::uint64_t kVocab = 29;  // the tiny tokenizer's pieces; also the blank id
constexpr float kBlank = 29.0f;

class RunnerTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so the tests can use runner_
  // without a null check.
  void SetUp() override {
    auto encoder = load_plain_encoder(kModel);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().display();
    auto options = streaming_session_options();
    ASSERT_TRUE(options.has_value());
    auto decoder = std::make_unique<Ort::Session>(velto_base::onnx::ort_env(), (kModel / "decoder_joint.onnx").c_str(),
                                                  *options);
    runner_ = std::make_unique<OnnxNemotronRunner>(std::move(*encoder), std::move(decoder), dims_);
  }

  // The counter fills the first 32 floats of the channel cache, which is all of layer 0 in the
  // tiny shape [2, 1, 4, 8]. The encoder's token depends on it. `frames` sets only the claimed
  // length: the tensor has 65 columns either way.
  GrainInput grain(float level, std::uint64_t frames = 65, float counter = 0.0f) {
    GrainInput g{ArrayF::zeros({1, 128, 65}), new_nemotron_state(dims_), frames};
    std::fill(g.features.data.begin(), g.features.data.end(), level);
    for (std::size_t i = 0; i < 4 * 8; ++i) g.state.encoder.last_channel.data[i] = counter;
    return g;
  }

  // A grain's encoding whose frame vectors are given, frame after frame.
  GrainEncoding frames(const std::vector<std::vector<float>>& vectors, std::int64_t encoded_len = -1) {
    GrainEncoding e;
    const auto t = static_cast<std::int64_t>(vectors.size());
    e.encoded = ArrayF::zeros({1, 8, t});
    for (std::size_t f = 0; f < vectors.size(); ++f) {
      // Row-major storage puts channel c of frame f at c * t + f. Short vectors repeat to fill the
      // 8 channels, so {5, 6, 5, 29} becomes 5, 6, 5, 29, 5, 6, 5, 29.
      for (std::size_t c = 0; c < 8; ++c) e.encoded.data[c * vectors.size() + f] = vectors[f][c % vectors[f].size()];
    }
    e.encoded_len = encoded_len < 0 ? t : encoded_len;
    return e;
  }

  NemotronDims dims_ = testing::tiny_dims(kVocab);
  std::unique_ptr<OnnxNemotronRunner> runner_;
};

TEST_F(RunnerTest, EncodesOneGrainAndHandsBackTheNextCaches) {
  // Counter 0 gives token 3 and counter 1 gives 11. Claiming 40 frames shortens encoded_len to 4,
  // though 7 frames still come back. At level -16.6 the token is blank and the counter does not
  // rise.
  for (auto [level, frames, counter, first, len] :
       {std::tuple{0.0f, 65u, 0.0f, 3.0f, 7}, {0.0f, 40u, 1.0f, 11.0f, 4}, {-16.6f, 65u, 0.0f, kBlank, 7}}) {
    const auto g = grain(level, frames, counter);
    const auto before = g;
    const GrainInput* inputs[] = {&g};
    auto out = runner_->encode_grains(inputs);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    ASSERT_EQ(out->size(), 1u);
    const auto& e = (*out)[0];
    EXPECT_EQ(e.encoded.shape, (std::vector<std::int64_t>{1, 8, 7}));
    EXPECT_EQ(e.encoded.data[0], first);        // the grain's token in its first frame
    EXPECT_EQ(e.encoded.data[1], kBlank);       // blank in the others
    EXPECT_EQ(e.encoded_len, len);
    EXPECT_EQ(e.next_last_channel.shape, (std::vector<std::int64_t>{2, 1, 4, 8}));
    EXPECT_EQ(e.next_last_channel.data[0], counter + (level > -10.0f ? 1.0f : 0.0f));
    EXPECT_EQ(e.next_last_time.shape, (std::vector<std::int64_t>{2, 1, 8, 3}));
    EXPECT_EQ(e.next_last_channel_len, (ArrayI64{{1}, {1}}));
    // The next caches are returned in the encoding alone, so the input must still equal the copy
    // taken before the call.
    EXPECT_EQ(g.features, before.features);
    EXPECT_EQ(g.state, before.state);
  }
}

// Different counters tell the rows apart: swapped or duplicated rows could not give 3 and then 8.
// Each result must have a batch extent of 1 again, so that it fits a single stream's state.
TEST_F(RunnerTest, EncodesTwoGrainsInOneCall) {
  const auto a = grain(0.0f, 65, 0.0f);
  const auto b = grain(0.0f, 65, 2.0f);
  const GrainInput* inputs[] = {&a, &b};
  auto out = runner_->encode_grains(inputs);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].encoded.data[0], 3.0f);  // table entry 0
  EXPECT_EQ((*out)[1].encoded.data[0], 8.0f);  // table entry 2
  for (const auto& e : *out) {
    EXPECT_EQ(e.encoded.shape, (std::vector<std::int64_t>{1, 8, 7}));
    EXPECT_EQ(e.next_last_channel.shape, (std::vector<std::int64_t>{2, 1, 4, 8}));
    EXPECT_EQ(e.next_last_time.shape, (std::vector<std::int64_t>{2, 1, 8, 3}));
    EXPECT_EQ(e.next_last_channel_len.data.size(), 1u);
  }
  EXPECT_EQ((*out)[1].next_last_channel.data[0], 3.0f);
  EXPECT_TRUE(runner_->probe_batch2().has_value());
}

// Rows can be joined only if their frame extents agree, so 65 against 60 fails, and an empty list
// has nothing to join. Both must come back as error values.
TEST_F(RunnerTest, GrainsThatCannotBeJoinedFail) {
  auto a = grain(0.0f);
  GrainInput b{ArrayF::zeros({1, 128, 60}), new_nemotron_state(dims_), 60};
  const GrainInput* pair[] = {&a, &b};
  auto out = runner_->encode_grains(pair);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().display().starts_with("Model error: Failed to stack rows: ")) << out.error().display();
  auto none = runner_->encode_grains({});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().display().starts_with("Model error: Failed to stack rows: "));
}

TEST_F(RunnerTest, DecodesGreedily) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> frames;
    std::int64_t encoded_len;
    std::vector<std::uint64_t> ids;
    std::int32_t last_token;
  };
  const float B = kBlank;
  // The counter in the decoder state picks the slot within a frame's vector and rises with each
  // emitted token. {5} therefore proposes 5 twice, and the second ends the frame without being
  // emitted. With eight slots and a limit of ten tokens, the counter wraps round and gives 1 and 2
  // again.
  const Case cases[] = {
      {"no frames", {{5}}, 0, {}, 29},
      {"blank first", {{B}}, -1, {}, 29},
      {"a repeat ends the frame", {{5}}, -1, {5}, 5},
      {"only an immediate repeat stops", {{5, 6, 5, B}}, -1, {5, 6, 5}, 5},
      {"at most ten a frame", {{1, 2, 3, 4, 5, 6, 7, 8}}, -1, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2}, 2},
      {"equal logits give the lowest id", {{-2}}, -1, {0}, 0},
      // -1 proposes the previous token + 1: the first run feeds the blank id (29), so 0.
      {"the first run feeds the blank id", {{-1, B}}, -1, {0}, 0},
      {"each frame starts afresh", {{5}, {5}, {B}}, -1, {5, 5}, 5},
      // A model that claims more frames than it returned: only those present are read.
      {"encoded length clamped", {{5}, {6}}, 9, {5, 6}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = new_nemotron_state(dims_).decoder;
    const auto before = state;
    auto ids = runner_->decode_grain(frames(c.frames, c.encoded_len), state);
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, c.ids);
    EXPECT_EQ(state.last_token, c.last_token);
    // The prediction network's state moves only with emitted tokens.
    EXPECT_EQ(state.state_1.data[0], before.state_1.data[0] + static_cast<float>(c.ids.size()));
  }
}

// Slot 0 of the second grain is blank, so a state reset between the calls would yield no token.
// Getting 7 + 1 = 8 shows that both the counter and the last token were kept.
TEST_F(RunnerTest, TheLastTokenCarriesIntoTheNextGrain) {
  auto state = new_nemotron_state(dims_).decoder;
  ASSERT_EQ(*runner_->decode_grain(frames({{7, kBlank}}), state), (std::vector<std::uint64_t>{7}));
  // The counter (1) picks slot 1, which proposes last token + 1.
  ASSERT_EQ(*runner_->decode_grain(frames({{kBlank, -1, kBlank}}), state), (std::vector<std::uint64_t>{8}));
}

}  // namespace
}  // namespace velto_asr::nemotron
