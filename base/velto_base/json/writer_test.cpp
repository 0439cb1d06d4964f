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
  o.pair = {1, 18446744073709551615ull};
  o.level = 0.1f;
  EXPECT_EQ(*json::to_text(o),
            R"({"entry":{"spoken":"a\"\\\n\u0001é","count":7,"note":null,"flag":false,"tags":["t"]},)"
            R"("pair":[1,18446744073709551615],"level":0.1})");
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
  EXPECT_EQ(json::float64_text(1e20), "1e+20");
  json::Writer w;
  w.begin_array();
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
