#include "scrivel/onnx/transcribe.hpp"

#include <random>

#include <gtest/gtest.h>

namespace scrivel::onnx {
namespace {

DecodedItem item(std::vector<std::string> tokens, std::vector<float> times) {
  return {"", std::move(times), std::move(tokens)};
}

std::vector<std::string> texts(const std::vector<TimedSegment>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs) out.push_back(s.text);
  return out;
}

TEST(ScrivelGrouping, SentencesCloseAtStopsAndAtTheEnd) {
  const auto it = item({" Hello", " world.", " How", " are", " you?", " Fine"}, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f});
  const auto segs = segments_of(it, TimestampGranularity::Segment);
  EXPECT_EQ(texts(segs), (std::vector<std::string>{"Hello world.", "How are you?", "Fine"}));
  EXPECT_EQ(segs[0].start, 0.0f);
  EXPECT_EQ(segs[0].end, 1.0f);
  EXPECT_FLOAT_EQ(segs[2].end, 2.55f);
  EXPECT_EQ(texts(segments_of(item({" it", " is", " 3.5", " now"}, {0, 1, 2, 3}), TimestampGranularity::Segment)),
            (std::vector<std::string>{"it is 3.5", "now"}));
  EXPECT_EQ(texts(segments_of(item({" e.g.", " this"}, {0, 1}), TimestampGranularity::Segment)),
            (std::vector<std::string>{"e.g.", "this"}));
}

TEST(ScrivelGrouping, WordsJoinAtWordStarts) {
  EXPECT_EQ(texts(segments_of(item({" the", " ", "cat"}, {0, 1, 2}), TimestampGranularity::Word)),
            (std::vector<std::string>{"thecat"}));
  EXPECT_EQ(texts(segments_of(item({"\xE2\x96\x81new", "York"}, {0, 1}), TimestampGranularity::Word)),
            (std::vector<std::string>{"newYork"}));
  EXPECT_EQ(texts(segments_of(item({" New", " York"}, {0, 1}), TimestampGranularity::Word)),
            (std::vector<std::string>{"New", "York"}));
  EXPECT_TRUE(segments_of(item({}, {0.0f}), TimestampGranularity::Word).empty());
}

TEST(ScrivelGrouping, TokenSegmentsKeepEveryToken) {
  auto three_times = segments_of(item({" a", " "}, {0.0f, 0.4f, 0.9f}), TimestampGranularity::Token);
  ASSERT_EQ(three_times.size(), 2u);
  EXPECT_EQ(three_times[1], (TimedSegment{" ", 0.4f, 0.9f}));
  auto equal = segments_of(item({" a", " b"}, {0.0f, 0.4f}), TimestampGranularity::Token);
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_FLOAT_EQ(equal[1].end, 0.45f);
  const auto tokens = timed_tokens(item({" a", " "}, {0.0f, 0.4f}));
  EXPECT_FALSE(tokens[0].blank);
  EXPECT_TRUE(tokens[1].blank);
}

TEST(ScrivelTranscribe, PadsAQuarterSecondAndTakesItBack) {
  const std::vector<float> samples = {0.5f};
  const auto padded = pad_leading_silence(samples, 250);
  ASSERT_EQ(padded.size(), 4001u);
  EXPECT_EQ(padded[3999], 0.0f);
  EXPECT_EQ(padded[4000], 0.5f);

  auto model = load_onnx_model(std::filesystem::path(VELTO_TEST_MODELS_DIR) / "tdt", Quantization::Int8);
  ASSERT_TRUE(model);
  std::vector<float> clip(32000, 0.0f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  for (std::size_t i = 8000; i < 24000; ++i) clip[i] = dist(rng);
  auto result = transcribe_samples(*model, clip, {TimestampGranularity::Segment});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "hello, world<en> from velto.");
  ASSERT_EQ(result->segments.size(), 1u);
  EXPECT_EQ(result->segments[0].text, "hello, world<en> from velto.");
  // Speech starts 0.5 s into the caller's audio, whatever silence was put in front.
  EXPECT_NEAR(result->segments[0].start, 0.5f, 0.09f);

  auto silence = transcribe_samples(*model, {}, {});
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->text, "");
  EXPECT_TRUE(silence->segments.empty());
}

}  // namespace
}  // namespace scrivel::onnx
