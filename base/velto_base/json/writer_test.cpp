/*
 * Checks the exact text the writer produces, first through whole records converted by to_text and
 * from_text, then through the float helpers and a Writer driven by hand. Expected strings are
 * compared character by character, so a change in spacing, member order or number layout fails
 * here.
 */
#include "velto_base/json/writer.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "velto_base/json/codec_test_support.hpp"

namespace {

namespace json = velto_base::json;
using namespace velto_base::json::test_records;

TEST(JsonWriter, CompactAndPrettyKeepOrderAndFloats) {
  Outer o;
  o.entry.spoken = "a\"\\\n\x01é";
  o.entry.count = 7;
  o.entry.tags = {"t"};
  // The largest 64-bit unsigned value; a detour through double would round it up to
  // 18446744073709551616.
  o.pair = {1, 18446744073709551615ull};
  o.level = 0.1f;
  EXPECT_EQ(*json::to_text(o),
            R"({"entry":{"spoken":"a\"\\\n\u0001é","count":7,"note":null,"flag":false,"tags":["t"]},)"
            R"("pair":[1,18446744073709551615],"level":0.1})");
  // Emptied so that the pretty text shows [] on one line and a missing level as null.
  o.entry.tags.clear();
  o.level.reset();
  EXPECT_EQ(*json::to_text(o, json::Style::Pretty),
            "{\n  \"entry\": {\n    \"spoken\": \"a\\\"\\\\\\n\\u0001é\",\n    \"count\": 7,\n"
            "    \"note\": null,\n    \"flag\": false,\n    \"tags\": []\n  },\n  \"pair\": [\n    1,\n"
            "    18446744073709551615\n  ],\n  \"level\": null\n}");
  // Round trip through text.
  auto back = json::from_text<Outer>(*json::to_text(o, json::Style::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entry.spoken, o.entry.spoken);
  EXPECT_EQ(back->pair, o.pair);
}

TEST(JsonWriter, FloatTextsAndRefusal) {
  EXPECT_EQ(json::float32_text(0.1f), "0.1");
  EXPECT_EQ(json::float64_text(0.1), "0.1");
  EXPECT_EQ(json::float64_text(1.0), "1.0");
  // The pairs sit on both sides of the layout limits: 1e15 is still plain and 1e16 is not, 0.00001
  // is plain and 1e-7 is not.
  const std::pair<double, std::string_view> doubles[] = {
      {0.0, "0.0"},      {-0.0, "-0.0"},      {12.0, "12.0"},        {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"}, {0.0001234, "0.0001234"}, {1e20, "1e20"}, {1.5e17, "1.5e17"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {123.456, "123.456"}, {-2.5, "-2.5"}, {0.00001, "0.00001"},
  };
  for (const auto& [f, want] : doubles) EXPECT_EQ(json::float64_text(f), want) << f;
  // The limits for float differ from those for double: plain text ends at 1e12, and 1e-6 is the
  // smallest power of ten without an exponent.
  EXPECT_EQ(json::float32_text(1e-6f), "0.000001");
  EXPECT_EQ(json::float32_text(1e-7f), "1e-7");
  EXPECT_EQ(json::float32_text(1e12f), "1000000000000.0");
  EXPECT_EQ(json::float32_text(1e13f), "1e13");
  // Reading errors keep naming a found number in full.
  EXPECT_EQ(json::Value::float_number(18446744073709551616.0).unexpected(), "floating point `18446744073709551616.0`");
  // Error texts use their own number layout, here with a two-digit exponent where the writer gives
  // "1e-7".
  EXPECT_EQ(json::Value::float_number(1e-7).unexpected(), "floating point `1e-07`");
  json::Writer w;
  w.begin_array();
  // NaN becomes null without failing the writer, so finish still returns text.
  w.float64(std::numeric_limits<double>::quiet_NaN());
  w.float32(-2.5f);
  w.end_array();
  EXPECT_EQ(*std::move(w).finish(), "[null,-2.5]");
  json::Writer refused;
  refused.fail("first");
  refused.fail("second");
  EXPECT_EQ(std::move(refused).finish().error(), "first");
}

}  // namespace
