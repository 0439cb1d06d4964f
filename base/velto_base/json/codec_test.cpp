#include "velto_base/json/codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "velto_base/json/tree.hpp"

namespace {

enum class Provider { OpenRouter, OpenAi, Anthropic };

struct Entry {
  std::string spoken;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  std::optional<Provider> provider;
  std::vector<std::string> tags;
};

struct Outer {
  Entry entry;
  std::array<std::uint64_t, 2> pair{};
  std::optional<float> level;
};

}  // namespace

template <>
struct velto_base::json::Codec<Provider> : velto_base::json::EnumCodec<Provider> {
  static constexpr std::string_view expecting = "enum Provider";
  static constexpr velto_base::json::Name<Provider> names[] = {
      {"open_router", Provider::OpenRouter, true}, {"openrouter", Provider::OpenRouter},
      {"open_ai", Provider::OpenAi, true},         {"openai", Provider::OpenAi},
      {"anthropic", Provider::Anthropic}};
};

VELTO_JSON_CODEC(Entry);
VELTO_JSON_CODEC(Outer);

namespace {
namespace json = velto_base::json;

constexpr auto kEntryFields = std::tuple{
    json::req("spoken", &Entry::spoken),
    json::req("count", &Entry::count),
    json::opt("note", &Entry::note),
    json::opt("flag", &Entry::flag, +[] { return true; }),
    json::opt_omit("provider", &Entry::provider),
    json::opt("tags", &Entry::tags),
};
constexpr auto kOuterFields = std::tuple{
    json::req("entry", &Outer::entry),
    json::req("pair", &Outer::pair),
    json::opt("level", &Outer::level),
};
}  // namespace

VELTO_JSON_RECORD(Entry, "struct Entry", kEntryFields)
VELTO_JSON_RECORD(Outer, "struct Outer", kOuterFields)

namespace {

std::string read_error(std::string_view text) {
  auto r = json::from_text<Entry>(text);
  return r ? std::string("ok") : r.error().text();
}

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

TEST(JsonParse, KeepsNumberKindsRepeatedKeysAndEscapes) {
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
  EXPECT_EQ(json::to_tree(*r)["a"], -2);  // the later key wins in a tree
}

TEST(JsonRecord, ReadsAndRefuses) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"count":3,"spoken":"x"})", "ok"},
      {R"({"zzz":{"deep":[1,2]},"spoken":"x","count":3,"zzz":1})", "ok"},
      {R"({"spoken":"x"})", "missing field `count` at line 1 column 14"},
      {R"({"flag":true})", "missing field `spoken` at line 1 column 13"},
      {R"({"spoken":"x","spoken":"y","count":1})", "duplicate field `spoken` at line 1 column 22"},
      {R"({"spoken":"x","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"spoken":"x","count":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 25"},
      {R"({"spoken":"x","count":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 25"},
      {R"({"spoken":"x","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"spoken":"x","count":1,"flag":null})", "invalid type: null, expected a boolean at line 1 column 35"},
      {R"({"spoken":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"spoken":"x","count":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 35"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry at line 1 column 3"},
      {R"(["x",1,null,true,null])", "invalid length 5, expected struct Entry with 6 elements at line 1 column 22"},
      {R"(["x",1,null,true,null,[]])", "ok"},
      {R"({"spoken":"x","count":1,"provider":"gpt"})",
       "unknown variant `gpt`, expected one of `open_router`, `openrouter`, `open_ai`, `openai`, `anthropic` "
       "at line 1 column 40"},
      {R"({"spoken":"x","count":1,"provider":{"openai":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 46"},
      {R"({"spoken":"x","count":1,"provider":{}})", "invalid length 0, expected map with a single key at line 1 column 37"},
      {R"({"spoken":"x","count":1,"provider":3})", "invalid type: integer `3`, expected enum Provider at line 1 column 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.result) << c.text;
}

TEST(JsonRecord, DefaultsAndValueSetForms) {
  auto r = json::from_text<Entry>(R"({"count":3,"spoken":"x","provider":{"open_ai":null}})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flag);  // its own missing value, not false
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->provider, Provider::OpenAi);
  EXPECT_EQ(json::name_of(*r->provider), "openai");
  auto alias = json::from_text<Entry>(R"({"count":3,"spoken":"x","provider":"open_router"})");
  ASSERT_TRUE(alias);
  EXPECT_EQ(*json::to_text(*alias), R"({"spoken":"x","count":3,"note":null,"flag":true,"provider":"openrouter","tags":[]})");
}

TEST(JsonRecord, NestedErrorsAndFixedArrays) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"entry":{"spoken":"a","count":1},"pair":[1,2],"level":0.1})", "ok"},
      {R"({"entry":3,"pair":[1,2]})", "invalid type: integer `3`, expected struct Entry at line 1 column 10"},
      {R"({"entry":{"spoken":"a","count":1},"pair":[1]})",
       "invalid length 1, expected an array of length 2 at line 1 column 44"},
      {R"({"entry":{"spoken":"a"},"pair":[1,2]})", "missing field `count` at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Outer>(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.result) << c.text;
  }
}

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

TEST(JsonTree, ReadsTreesWithoutPositions) {
  auto tree = nlohmann::json::parse(R"({"spoken":"x","count":-3})");
  auto r = json::read_tree<Entry>(tree);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid value: integer `-3`, expected u32");
  Entry e;
  e.spoken = "y";
  EXPECT_EQ(json::tree_of(e)["spoken"], "y");
}

}  // namespace
