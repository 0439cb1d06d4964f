/*
 * Checks what number kinds, repeated keys and escapes become in a document and in a tree, and how
 * record errors read when the values came from a tree.
 */
#include "velto_base/json/tree.hpp"

#include <gtest/gtest.h>

#include "velto_base/json/codec_test_support.hpp"
#include "velto_base/json/tree_test_support.hpp"

namespace {

namespace json = velto_base::json;
using namespace velto_base::json::test_records;
using velto_base::json::test_trees::member_text;

TEST(JsonParse, KeepsNumberKindsRepeatedKeysAndEscapes) {
  // The value of `c` is 2^64, one more than 64 bits hold, so it is read as Float.
  auto r = json::parse(R"({"a":1,"a":-2,"b":1.0,"c":18446744073709551616,"d":"\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(r) << r.error().text();
  auto m = r->members();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].value.kind(), json::Value::Kind::Unsigned);
  EXPECT_EQ(m[1].value.kind(), json::Value::Kind::Signed);
  EXPECT_EQ(m[1].value.as_signed(), -2);
  EXPECT_EQ(m[2].value.kind(), json::Value::Kind::Float);
  EXPECT_EQ(m[3].value.kind(), json::Value::Kind::Float);
  EXPECT_EQ(m[4].value.as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(member_text(json::to_tree(*r), "a"), "-2");  // the later key wins in a tree
}

TEST(JsonTree, ReadsTreesWithoutPositions) {
  // The count is unsigned in Entry, so -3 is refused, and the message ends without a line and
  // column.
  auto tree = json::parse_tree(R"({"spoken":"x","count":-3})");
  auto r = json::read_tree<Entry>(tree);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid value: integer `-3`, expected u32");
  Entry e;
  e.spoken = "y";
  EXPECT_EQ(member_text(json::tree_of(e), "spoken"), "\"y\"");
}

}  // namespace
