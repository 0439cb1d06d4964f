/*
 * Pins the UTF-8 helpers with small inputs, many of them written as byte escapes so that
 * ill-formed sequences reach the functions exactly as spelled. The validity, trimming and
 * lossy-decoding tests walk tables and print the input of a failing row, while the others make
 * direct calls. The later cases check that cuts and mapped offsets respect character boundaries.
 */
#include "velto_base/text/utf8.hpp"

#include <gtest/gtest.h>

namespace velto_base::text {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps each literal's full length, so the bytes after the NUL in the fourth row
  // are checked too; a plain C string would end there.
  const Case cases[] = {
      {""sv, true},
      {"plain"sv, true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"sv, true},
      {"nul\0inside"sv, true},
      {"\xc3"sv, false},                // cut sequence
      {"\xc0\xaf"sv, false},            // overlong "/"
      {"\xed\xa0\x80"sv, false},        // surrogate
      {"\xf4\x90\x80\x80"sv, false},    // past U+10FFFF
      {"\xff"sv, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const struct {
    const char* text;
    const char* both;
    const char* end;
  } cases[] = {
      {"  word \t\n", "word", "  word"},
      {"\xe3\x80\x80wide\xc2\xa0", "wide", "\xe3\x80\x80wide"},  // ideographic and no-break spaces
      {"\xe2\x96\x81mark", "\xe2\x96\x81mark", "\xe2\x96\x81mark"},  // the word-start mark is no space
      {" \xff ", "\xff", " \xff"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.both) << c.text;
    EXPECT_EQ(trim_end(c.text), c.end) << c.text;
  }
  EXPECT_EQ(trim_start("\xe3\x80\x80 wide "), "wide ");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // E2 96 is the start of a possible three-byte character, so the pair gives one mark. C0 can
  // start nothing and AF can only continue, so that pair gives two.
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"\xE2\x96", "\xEF\xBF\xBD"},                                          // one cut sequence, one mark
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},              // surrogates are invalid
      {"a\xff" "b\xE2\x96z", "a\xEF\xBF\xBD" "b\xEF\xBF\xBDz"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, LowerCasesAllOfUnicodeAndTrimsAsciiOnlyWhereAsked) {
  // The sigma follows a space, so it is not word-final and lowercases to U+03C3 rather than the
  // final form U+03C2.
  EXPECT_EQ(lower("SPEAKERS \xc3\x84RGER \xce\xa3"), "speakers \xc3\xa4rger \xcf\x83");
  EXPECT_EQ(lower("ASCII Only"), "ascii only");
  // The literal is split because e is a hex digit and would otherwise extend the escape.
  EXPECT_EQ(upper("stra\xc3\x9f" "e"), "STRASSE");
  EXPECT_EQ(trim_ascii(" \t value\r\n"), "value");
  EXPECT_EQ(trim_ascii("\xc2\xa0value\xc2\xa0"), "\xc2\xa0value\xc2\xa0");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii(" a \n", " \t"), "a \n");
  EXPECT_EQ(trim_ascii("   "), "");
}

TEST(Utf8, WordsAndCodePoints) {
  const auto words = split_words("one\u00a0two\u2003three ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(join(words, 1), "two three");
  std::size_t length = 0;
  EXPECT_EQ(code_point_at("\xe2\x82\xac!", 0, &length), U'\u20ac');
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(code_point_at("\xe2\x82", 0, &length), U'\ufffd');
  std::size_t start = 0;
  EXPECT_EQ(code_point_before("a\xc3\xa9", 3, &start), U'\u00e9');
  EXPECT_EQ(start, 1u);
  EXPECT_FALSE(is_char_boundary("\xc3\xa9", 1));
  EXPECT_TRUE(all_letters_upper("NASA-2"));
  EXPECT_FALSE(all_letters_upper("NaSA"));
  // Unlike split_words, which drops the empty piece after the trailing space above, split_on keeps
  // the one after the last separator.
  EXPECT_EQ(split_on("a--b--", "--"), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(strip_suffix_all("x!!!", "!"), "x");
}

TEST(Utf8, TypedTailAndLoweredTextMapBackWithoutSplittingCharacters) {
  EXPECT_EQ(typed_tail("five Million", "million"), "Million");
  // A9 is the second byte of the typed character, so this tail would start inside it.
  EXPECT_FALSE(typed_tail("\xc3\xa9", "\xa9"));
  const LoweredText lowered("\xc4\xb0x");  // capital I with dot lowercases to two characters
  // The lowering is i followed by U+0307, three bytes in all. Offset 0 is the character's start,
  // while offset 1 falls between the two and has no typed position.
  EXPECT_EQ(lowered.typed_offset(0), 0u);
  EXPECT_FALSE(lowered.typed_offset(1));
}

TEST(Utf8, FirstCharsCountsCharactersAndIequalsFoldsOnlyAscii) {
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xff\xffz", 2), "\xff\xff");
  // By bytes, never through a character.
  EXPECT_EQ(first_bytes("h\xc3\xa9llo", 2), "h");
  EXPECT_EQ(first_bytes("h\xc3\xa9llo", 3), "h\xc3\xa9");
  // Seven bytes cover the first four-byte character and three bytes of the second, which is left
  // out whole.
  EXPECT_EQ(first_bytes("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 7), "\xf0\x9f\x98\x80");
  EXPECT_EQ(first_bytes("ab", 5), "ab");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_TRUE(ascii_iequals("Bearer", "bEARER"));
  EXPECT_FALSE(ascii_iequals("Bearer", "Beare"));
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // É and é differ outside ASCII
}

}  // namespace
}  // namespace velto_base::text
