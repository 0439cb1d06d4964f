#include "velto_base/json/value.hpp"

#include <random>

#include <gtest/gtest.h>

namespace {

namespace json = velto_base::json;

TEST(JsonParse, RefusesMalformedTextWithPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonParse, SurvivesDeepNestingAndMutatedText) {
  auto deep = json::parse(std::string(1000, '[') + std::string(1000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_TRUE(json::parse(std::string(100, '[') + std::string(100, ']')));

  // Every damaged copy of a real document either parses or fails with a position; the
  // sanitizers watch for anything worse.
  const std::string seed = R"({"a":[1,-2.5e3,true,null,"x\u00e9\n"],"b":{"c":"Ã©","d":18446744073709551615}})";
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, "{}[]\",:0e-"[rng() % 11]); break;
      }
    }
    auto r = json::parse(text);
    if (!r) {
      EXPECT_TRUE(r.error().pos.known()) << text;
    }
  }
}

// Values hold one kind's storage at a time: copies are deep, and a value may take the place of
// the container it lives in.
TEST(JsonParse, ValuesCopyDeeplyAndReplaceTheirContainer) {
  auto doc = json::parse(R"({"long":"a text well past the small-string size","list":[1,{"k":"v"}],"n":-3})");
  ASSERT_TRUE(doc);
  json::Value copy = *doc;
  copy.mutable_members()[0].value = json::Value::string("changed");
  EXPECT_EQ(doc->find("long")->as_string(), "a text well past the small-string size");
  EXPECT_EQ(copy.find("long")->as_string(), "changed");
  EXPECT_EQ(copy.find("list")->items()[1].find("k")->as_string(), "v");
  EXPECT_EQ(copy.find("n")->as_signed(), -3);
  EXPECT_EQ(copy.find("n")->pos(), (json::Pos{1, 76}));

  // The list replaces the object that holds it; then an item replaces the list.
  json::Value list = *copy.find("list");
  copy = std::move(*const_cast<json::Value*>(copy.find("list")));
  ASSERT_TRUE(copy.is_array());
  EXPECT_EQ(copy.items().size(), 2u);
  copy = copy.items()[1];
  EXPECT_EQ(copy.find("k")->as_string(), "v");
  EXPECT_EQ(list.items()[0].as_unsigned(), 1u);
  // Another kind's reading is that kind's empty value, as before.
  EXPECT_EQ(list.as_string(), "");
  EXPECT_TRUE(list.members().empty());
}

}  // namespace
