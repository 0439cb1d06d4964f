/*
 * Checks the steps that follow decoding, then whole transcriptions with small models. The first
 * tests build a vocabulary and emitted ids by hand and call tokens_to_transcription and the
 * grouping functions directly, so they need no model. The later ones load a folder with
 * load_tdt_model and send sample buffers through transcribe_tdt, checking the text, the pieces and
 * the kind of error. The model folders are looked up under VELTO_TEST_MODELS_DIR, which has to be
 * defined when this is compiled.
 */
#include "murrow/tdt/transcribe.hpp"

#include <random>

#include <gtest/gtest.h>

namespace murrow::tdt {
namespace {

Vocabulary vocab(std::vector<std::string> pieces) { return {std::move(pieces), 0}; }

TEST(TdtPieces, TimesTextsAndSpecialPieces) {
  const Vocabulary v = vocab({"<unk>", "\xE2\x96\x81hello", "<en>", "\xE2\x96\x81version", "2", "\xE2\x96\x81" "b", "\xE2\x96\x81" "a"});
  const FeatureConfig config;
  // Ids 1, 2 and 0 are emitted at frames 0, 4 and 10, and a frame lasts 0.08 s.
  auto tr = tokens_to_transcription(v, {{1, 2, 0}, {0, 4, 10}}, config, std::nullopt);
  ASSERT_EQ(tr.pieces.size(), 2u);
  // The end is 4 * 0.08 = 0.32, the start of the language tag that follows. The tag is dropped
  // from the pieces but still bounds the one before it.
  EXPECT_EQ(tr.pieces[0], (TimedToken{" hello", 0.0f, 0.32f}));
  EXPECT_FLOAT_EQ(tr.pieces[1].start, 0.80f);
  // No token follows the last one, so its end is 0.01 s after its start.
  EXPECT_FLOAT_EQ(tr.pieces[1].end, 0.81f);
  EXPECT_EQ(tr.pieces[1].text, "<unk>");
  EXPECT_EQ(tr.text, "hello<unk>");

  // The text is not always the plain joining of pieces: a space appears before the digit after
  // "version" and "a", but not after "b" or another digit.
  const struct {
    std::vector<std::size_t> ids;
    const char* text;
  } digits[] = {
      {{3, 4}, "version 2"},
      {{5, 4}, "b2"},
      {{6, 4}, "a 2"},
      {{4, 4}, "22"},
  };
  for (const auto& c : digits) {
    std::vector<std::size_t> frames(c.ids.size(), 0);
    EXPECT_EQ(tokens_to_transcription(v, {c.ids, frames}, config, std::nullopt).text, c.text);
  }
}

TEST(TdtPieces, WordAndSentenceGrouping) {
  const std::vector<TimedToken> tokens = {
      {" Hello", 0.0f, 0.1f}, {",", 0.1f, 0.2f}, {" world", 0.2f, 0.3f}, {".", 0.3f, 0.4f}};
  auto words = apply_timestamp_mode(tokens, TimestampMode::Words);
  // Punctuation forms entries of its own in word mode, and join_words puts no space before it.
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], (TimedToken{"Hello", 0.0f, 0.1f}));
  EXPECT_EQ(words[1].text, ",");
  EXPECT_EQ(words[2].text, "world");
  EXPECT_EQ(join_words(words), "Hello, world.");
  auto sentences = apply_timestamp_mode(tokens, TimestampMode::Sentences);
  ASSERT_EQ(sentences.size(), 1u);
  EXPECT_EQ(sentences[0], (TimedToken{"Hello, world.", 0.0f, 0.4f}));

  // Six tokens become three words. "The" repeats "the" apart from case and is dropped, "'s" joins
  // "cat" and stretches its end to 4, and the lone space leaves no entry.
  auto repeats = group_into_words({{" the", 0, 1}, {" The", 1, 2}, {" cat", 2, 3}, {"'s", 3, 4}, {" ", 4, 5}, {"-based", 5, 6}});
  ASSERT_EQ(repeats.size(), 3u);
  EXPECT_EQ(repeats[0].text, "the");
  EXPECT_EQ(repeats[1], (TimedToken{"cat's", 2, 4}));
  EXPECT_EQ(repeats[2], (TimedToken{"-based", 5, 6}));

  // The full stop closes the first sentence; the remaining words form a second one although
  // nothing closes it.
  auto two = apply_timestamp_mode({{" One", 0, 1}, {".", 1, 2}, {" Two", 2, 3}}, TimestampMode::Sentences);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1], (TimedToken{"Two", 2, 3}));
  EXPECT_TRUE(group_into_words({}).empty());
}

TEST(TdtPieces, ModesShapeTheText) {
  const Vocabulary v = vocab({"\xE2\x96\x81Hello", ",", "\xE2\x96\x81world", "."});
  const EmittedTokens e{{0, 1, 2, 3}, {0, 1, 2, 3}};
  const FeatureConfig config;
  EXPECT_EQ(tokens_to_transcription(v, e, config, TimestampMode::Tokens).text, "Hello, world.");
  // Token mode keeps the leading space of a piece, while the joined text has it removed.
  EXPECT_EQ(tokens_to_transcription(v, e, config, TimestampMode::Tokens).pieces[0].text, " Hello");
  EXPECT_EQ(tokens_to_transcription(v, e, config, TimestampMode::Words).text, "Hello, world.");
  EXPECT_EQ(tokens_to_transcription(v, e, config, TimestampMode::Sentences).text, "Hello, world.");
}

// Silence, noise, silence, with lengths in samples. The fixed seed gives the same clip on each
// call within one build, so two transcriptions can be compared.
std::vector<float> noise_clip(std::size_t lead, std::size_t loud, std::size_t tail) {
  std::vector<float> clip(lead + loud + tail, 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  for (std::size_t i = lead; i < lead + loud; ++i) clip[i] = dist(rng);
  return clip;
}

TEST(TdtTranscribe, TinyModelSpellsItsSentence) {
  auto model = load_tdt_model(std::filesystem::path(VELTO_TEST_MODELS_DIR) / "tdt");
  ASSERT_TRUE(model) << model.error().display();

  // At 16000 samples a second this is 0.5 s of silence, 1 s of noise and 0.5 s of silence.
  auto speech = transcribe_tdt(*model, noise_clip(8000, 16000, 8000), 16000, 1, std::nullopt);
  ASSERT_TRUE(speech) << speech.error().display();
  EXPECT_EQ(speech->text, "hello, world from velto.");
  ASSERT_EQ(speech->pieces.size(), 6u);  // the language tag is dropped
  EXPECT_EQ(speech->pieces[0].text, " hello");
  // The speech starts half a second in; encoder frames are 80 ms.
  EXPECT_NEAR(speech->pieces[0].start, 0.48f, 0.081f);

  auto words = transcribe_tdt(*model, noise_clip(8000, 16000, 8000), 16000, 1, TimestampMode::Sentences);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->pieces.size(), 1u);
  EXPECT_EQ(words->pieces[0].text, "hello, world from velto.");

  // Runs on the model that has just transcribed speech, so text carried over from an earlier call
  // would show up here.
  auto silence = transcribe_tdt(*model, std::vector<float>(16000, 0.0f), 16000, 1, std::nullopt);
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->text, "");
  EXPECT_TRUE(silence->pieces.empty());

  // An empty buffer is a success with empty text, not an error.
  auto empty = transcribe_tdt(*model, {}, 16000, 1, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");

  auto rate = transcribe_tdt(*model, {0.0f}, 8000, 1, std::nullopt);
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error().kind, RunnerErrorKind::Audio);
}

}  // namespace
}  // namespace murrow::tdt

namespace murrow::tdt {
namespace {

TEST(TdtTranscribe, BrokenGraphsAreModelOrRuntimeErrors) {
  const std::filesystem::path models(VELTO_TEST_MODELS_DIR);
  auto encoder = load_tdt_model(models / "tdt-bad-encoder");
  // Both models load without error; their faults surface when transcribe_tdt runs the graphs.
  ASSERT_TRUE(encoder) << encoder.error().display();
  auto r = transcribe_tdt(*encoder, std::vector<float>(1600, 0.0f), 16000, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunnerErrorKind::Model);
  // Just the prefix is compared, leaving the detail after it free to vary.
  EXPECT_TRUE(r.error().display().starts_with("Model error: Failed to extract encoder output: ")) << r.error().display();

  // A decoder-joint without the state input its contract names cannot be run.
  auto states = load_tdt_model(models / "tdt-no-states");
  ASSERT_TRUE(states) << states.error().display();
  auto s = transcribe_tdt(*states, std::vector<float>(1600, 0.0f), 16000, 1, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, RunnerErrorKind::Runtime);
}

}  // namespace
}  // namespace murrow::tdt
