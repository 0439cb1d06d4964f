// The one ULID: its time prefix, its alphabet, its order, and its randomness.
#include "velto_base/random/ulid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace velto_base::random {
namespace {

TEST(Ulid, TimeFirstInCrockfordsAlphabet) {
  // A ULID's first ten characters are its time.
  EXPECT_EQ(new_ulid(0).substr(0, 10), "0000000000");
  EXPECT_EQ(new_ulid(1469918176385).substr(0, 10), "01ARYZ6S41");
  const auto a = new_ulid(1700000000000), b = new_ulid(1700000000000), later = new_ulid(1700000000001);
  EXPECT_EQ(a.size(), 26u);
  EXPECT_NE(a, b);
  EXPECT_LT(std::max(a, b), later) << "ids sort by their time";
  for (const auto& id : {a, b, later}) {
    EXPECT_LE(id[0], '7') << "the first character carries three bits";
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
      return std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c) != std::string_view::npos;
    })) << id;
  }
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(crockford_base32(ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(crockford_base32({}), std::string(26, '0'));
}

}  // namespace
}  // namespace velto_base::random
