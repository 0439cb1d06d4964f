/*
 * Runs one table of byte strings through the validator, each row pairing the bytes with the
 * verdict expected.
 */
#include "velto_core/text/utf8.hpp"

#include <gtest/gtest.h>

namespace velto_core::text {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length of each literal, so the row with an embedded NUL is not
  // cut short at it.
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

}  // namespace
}  // namespace velto_core::text
