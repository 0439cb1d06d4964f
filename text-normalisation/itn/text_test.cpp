#include "itn/text.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "itn/itn.hpp"

namespace {

using namespace itn::text;

TEST(ItnText, UnicodeWhiteSpaceAndCase) {
  // No-break space, ideographic space and a tab all count as white space.
  EXPECT_EQ(trim("\u00a0 twenty one\u3000\t"), "twenty one");
  const auto words = split_words("one\u00a0two\u2003three");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2], "three");
  EXPECT_EQ(lower("ÉCOLE Über"), "école über");
  EXPECT_EQ(itn::itn_normalize("\u00a0 twenty one \u3000"), "21");
  EXPECT_EQ(itn::itn_normalize("  \t "), "");
}

TEST(ItnText, CheckedArithmeticAndDigits) {
  const Int max = std::numeric_limits<Int>::max();
  const Int min = std::numeric_limits<Int>::min();
  EXPECT_FALSE(checked_add(max, 1));
  EXPECT_FALSE(checked_mul(max / 2 + 1, 2));
  EXPECT_FALSE(checked_sub(min, 1));
  EXPECT_EQ(to_decimal(max), "170141183460469231731687303715884105727");
  EXPECT_EQ(to_decimal(min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(to_decimal_padded(-1, 2), "-01");
  EXPECT_EQ(digits_value("170141183460469231731687303715884105727"), max);
  EXPECT_FALSE(digits_value("170141183460469231731687303715884105728"));
}

TEST(ItnText, TypedTailKeepsCapitalsAndCharacters) {
  EXPECT_EQ(typed_tail("five Million", "million"), "Million");
  // A tail that would start inside a character is refused rather than split.
  EXPECT_FALSE(typed_tail("é", "\xa9"));
  const LoweredText lowered("İx");  // İ lowercases to two characters
  EXPECT_EQ(lowered.typed_offset(0), 0u);
  EXPECT_FALSE(lowered.typed_offset(1));
}

}  // namespace
