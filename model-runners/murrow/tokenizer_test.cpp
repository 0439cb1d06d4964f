/*
 * Checks the SentencePiece parser, the language-tag filter and the decoding of ids. The helpers
 * build protocol-buffer bytes by hand: piece wraps a string in a record, piece_record adds the
 * outer key and length, and join strings records together. Two tables of cases then cover accepted
 * and refused input, with exact error texts. One further test reads a tokenizer.model from disk,
 * and the last ones work on vocabularies written in place.
 */
#include "murrow/tokenizer.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace murrow {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length is written as a single byte, so a body has to stay under 128 bytes; from 128 on, the
// high bit would make the parser read a longer varint.
Bytes piece_record(const Bytes& body) {
  Bytes out{10, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The extra bytes go inside the record after the piece string, for fields the parser has to step
// over.
Bytes piece(std::string_view text, Bytes extra = {}) {
  Bytes body{10, static_cast<std::uint8_t>(text.size())};
  body.insert(body.end(), text.begin(), text.end());
  body.insert(body.end(), extra.begin(), extra.end());
  return piece_record(body);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SentencePieceParse, ReadsPieceRecords) {
  struct Case {
    const char* name;
    Bytes bytes;
    Vocabulary want;
  };
  // The keys choose how much is skipped: 21 % 8 = 5 skips four bytes, 24 % 8 = 0 skips a varint,
  // and 11 % 8 = 3 stops the parse, which is why "h" is absent. A record without a piece string
  // still yields an empty entry, keeping "b" at id 1.
  const Case cases[] = {
      {"one piece", piece("a"), {"a"}},
      {"last piece string wins", piece_record({10, 1, 'x', 10, 1, 'y'}), {"y"}},
      {"record without a piece string", join({piece_record({21, 0, 0, 0x80, 0x3F}), piece("b")}), {"", "b"}},
      {"score and type fields skipped", join({piece("c", {21, 0, 0, 0x80, 0x3F, 24, 1}), piece("d")}), {"c", "d"}},
      {"other top-level fields skipped", join({Bytes{18, 2, 8, 1}, piece("e"), Bytes{8, 0x96, 1}, piece("f")}),
       {"e", "f"}},
      {"invalid UTF-8 replaced", piece("a\xFF"
                                       "b"),
       {"a\xEF\xBF\xBD"
        "b"}},
      {"a top-level group ends the parse", join({piece("g"), Bytes{11}, piece("h")}), {"g"}},
  };
  for (const auto& c : cases) {
    auto got = parse_sentencepiece_model(c.bytes);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SentencePieceParse, FailsWithTheTokenizerError) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want;
  };
  // The token number in a message is the count of pieces already read, so a fault after "a" names
  // token 1. In the last case the record claims 40 bytes while 3 remain.
  const Case cases[] = {
      {"empty file", {}, "Tokenizer error: No tokens found in model"},
      {"no piece record", {18, 2, 8, 1}, "Tokenizer error: No tokens found in model"},
      {"ten bytes with the high bit", Bytes(10, 0xFF), "Tokenizer error: Invalid varint"},
      // A damaged record would shift every later id, so it fails the load.
      {"malformed varint in a record", join({piece("a"), piece_record({8, 0xFF, 0xFF}), piece("b")}),
       "Tokenizer error: Malformed piece record for token 1"},
      {"piece string past the record", join({piece("a"), piece_record({10, 9, 'x'}), piece("b")}),
       "Tokenizer error: Malformed piece record for token 1"},
      {"record past the end", join({piece("a"), Bytes{10, 40, 10, 1, 'z'}}),
       "Tokenizer error: Truncated piece record for token 1 (40 bytes, 3 left)"},
  };
  for (const auto& c : cases) {
    auto got = parse_sentencepiece_model(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().display(), c.want) << c.name;
  }
}

TEST(SentencePieceParse, ReadsARealTokenizerModel) {
  const auto folder = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "nemotron";
  auto vocab = read_tokenizer_model(folder);
  ASSERT_TRUE(vocab.has_value()) << vocab.error().display();
  ASSERT_EQ(vocab->size(), 29u);
  EXPECT_EQ((*vocab)[0], "<unk>");
  EXPECT_EQ((*vocab)[11], "\xE2\x96\x81hello");
  EXPECT_EQ(language_tag_tokens(*vocab), (std::vector<std::uint64_t>{3, 4}));  // <en>, <de-DE>; not <EN>, <en_US>
  // With 29 pieces the last id is 28, so 29 is skipped without a trace. Id 3 is a language tag and
  // appears in the text, since decode_token_ids does not filter tags.
  const std::vector<std::uint64_t> ids{3, 11, 8, 29, 10, 7};
  EXPECT_EQ(decode_token_ids(*vocab, ids), "<en> hello world from velto");

  auto missing = read_tokenizer_model(folder / "nowhere");
  ASSERT_FALSE(missing.has_value());
  // The end of the message is the system's own wording for a missing file.
  EXPECT_EQ(missing.error().display(), "Tokenizer error: Failed to open tokenizer.model: No such file or directory");
}

TEST(Tokenizer, LanguageTags) {
  const Vocabulary vocab{"<en>", "<EN>", "<en_US>", "<e>", "<en-us>", "<en-US>", "<de-DE>", "en", "<eng>", "<En-US>"};
  // Case, separator and length all count: just "<en>", "<en-US>" and "<de-DE>" qualify.
  EXPECT_EQ(language_tag_tokens(vocab), (std::vector<std::uint64_t>{0, 5, 6}));
}

TEST(Tokenizer, DecodesPiecesAndIds) {
  EXPECT_EQ(decode_piece("\xE2\x96\x81word"), " word");
  EXPECT_EQ(decode_piece("<en>"), "<en>");
  const Vocabulary vocab{"\xE2\x96\x81one", "\xE2\x96\x81two", "\xE3\x80\x80x"};
  // Id 3 is one past the last piece and is skipped.
  const std::vector<std::uint64_t> ids{0, 1, 3};
  EXPECT_EQ(decode_token_ids(vocab, ids), "one two");
  const std::vector<std::uint64_t> ideographic{2};
  EXPECT_EQ(decode_token_ids(vocab, ideographic), "x");  // U+3000 is white space too
}

}  // namespace
}  // namespace murrow
