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
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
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
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.both) << c.text;
    EXPECT_EQ(trim_unicode_whitespace_end(c.text), c.end) << c.text;
  }
}

}  // namespace
}  // namespace velto_base::text
