/*
 * Checks record reading and writing through two sample records, Outer holding an Entry. The tables
 * pair a JSON text with the exact error text, position included, or "ok" when it reads. Most cases
 * go through from_text and so the declared codecs; the strict cases parse first and call
 * read_record_strict with the field list directly.
 */
#include "velto_base/json/codec.hpp"

#include <gtest/gtest.h>

#include "velto_base/json/codec_test_support.hpp"

namespace {
using namespace velto_base::json::test_records;
namespace json = velto_base::json;

// The order here is tested behaviour: it sets the positions in the array form, the order of
// written keys, which missing member is reported first and the list of names in an unknown-field
// error.
constexpr auto kEntryFields = json::Fields{
    json::req("spoken", &Entry::spoken),
    json::req("count", &Entry::count),
    json::opt("note", &Entry::note),
    json::opt("flag", &Entry::flag, +[] { return true; }),
    json::opt_omit("provider", &Entry::provider),
    json::opt("tags", &Entry::tags),
};
// `entry` names no codec of its own, so it uses Codec<Entry>, and errors inside it come from the
// Entry field list.
constexpr auto kOuterFields = json::Fields{
    json::req("entry", &Outer::entry),
    json::req("pair", &Outer::pair),
    json::opt("level", &Outer::level),
};
}  // namespace

// The quoted text is what error messages print after "expected"; record_name() drops the leading
// "struct ".
VELTO_JSON_RECORD(velto_base::json::test_records::Entry, "struct Entry", kEntryFields)
VELTO_JSON_RECORD(velto_base::json::test_records::Outer, "struct Outer", kOuterFields)

namespace {

// Folds both outcomes into one string, so a case that wrongly succeeds shows up as "ok" against
// the expected message.
std::string read_error(std::string_view text) {
  auto r = json::from_text<Entry>(text);
  return r ? std::string("ok") : r.error().text();
}

// Columns point at the last character of what is blamed. A missing field blames the whole object:
// `{"spoken":"x"}` is 14 characters long, hence column 14. A duplicate blames the second key,
// whose closing quote is at 22. A default covers an absent key only: `flag` given as null is still
// refused, because the boolean codec takes no null.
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
  // The input is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.result) << c.text;
}

TEST(JsonRecord, DefaultsAndValueSetForms) {
  // The object form with a null payload counts as the bare name, and open_ai is an accepted alias.
  auto r = json::from_text<Entry>(R"({"count":3,"spoken":"x","provider":{"open_ai":null}})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flag);  // its own missing value, not false
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->provider, Provider::OpenAi);
  // name_of skips aliases, so a value read as open_ai is named openai.
  EXPECT_EQ(json::name_of(*r->provider), "openai");
  auto alias = json::from_text<Entry>(R"({"count":3,"spoken":"x","provider":"open_router"})");
  ASSERT_TRUE(alias);
  // Keys come out in field-list order although the input began with count. `note` is declared with
  // opt, so it is written as null when empty; `provider`, declared with opt_omit, would be left
  // out.
  EXPECT_EQ(*json::to_text(*alias), R"({"spoken":"x","count":3,"note":null,"flag":true,"provider":"openrouter","tags":[]})");
}

// Errors from a nested value pass through with no path added, and the position is that of the
// inner value: the missing `count` is reported at column 23, where the inner object closes, not at
// the end of the text.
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
    // Codec<Entry> has no read_into, so the entry is read as a whole result and then moved into
    // Outer.
    auto r = json::from_text<Outer>(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.result) << c.text;
  }
}

}  // namespace

namespace {

// The array case passes because the key check applies to objects only.
TEST(JsonRecord, StrictReadingRefusesUnknownKeys) {
  struct Case {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({"spoken":"x","count":3})", "ok"},
      {R"({"spoken":"x","count":3,"extra":1})",
       "unknown field `extra`, expected one of `spoken`, `count`, `note`, `flag`, `provider`, `tags` at line 1 column 31"},
      // The key is refused before a missing member is looked for.
      {R"({"zzz":1})", "unknown field `zzz`, expected one of `spoken`, `count`, `note`, `flag`, `provider`, `tags` at line 1 column 6"},
      {R"(["x",1,null,true,null,[]])", "ok"},
  };
  for (const auto& c : cases) {
    // from_text would use the declared codec, which skips unknown keys, so the text is parsed
    // separately and the strict reader called on the value.
    auto v = json::parse(c.text);
    // Stops the test here, since the next step dereferences the parsed value.
    ASSERT_TRUE(v) << c.text;
    auto r = json::read_record_strict<Entry>(*v, "struct Entry", kEntryFields);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.result) << c.text;
  }
}

}  // namespace
