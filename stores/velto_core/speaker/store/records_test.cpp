/*
 * Checks the JSON form of people, voiceprints and correction rows in both directions. Fixed texts
 * pin what the writers produce, write-then-read comparisons show that values come back unchanged,
 * and tables of varied texts mark what the readers accept or refuse. One sample voiceprint feeds
 * both the writing test and most of the varied texts, so a change to it reaches both.
 */
#include "velto_core/speaker/store/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto_core::speaker::store {
namespace {

// Must stay exactly as the writer lays it out, without spaces and in this member order, because
// the first test compares the written text with it character by character.
constexpr std::string_view kVoiceprint =
    R"({"id":7,"person":"P","embedding":[0.25,1.0,-3.5e-8],"space":"s","state":"Candidate","source_meeting":"M",)"
    R"("clean_ms":4000,"created_at_unix_ms":5,"confirmations":1})";

TEST(SpeakerRecords, WrittenFormIsCompactOrderedAndReadsBackBitForBit) {
  const Person p{"01ABC", "Ann \"A\"", 1, 2, std::nullopt};
  EXPECT_EQ(serialize_person(p), R"({"id":"01ABC","name":"Ann \"A\"","created_at_unix_ms":1,"last_seen_unix_ms":2,"merged_into":null})");
  EXPECT_EQ(*deserialize_person(serialize_person(p)), p);

  auto v = deserialize_voiceprint(kVoiceprint);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*serialize_voiceprint(*v), kVoiceprint);
  // Values that a rounding writer would change: 0.1 has no exact binary form, the second is one
  // step above 1, and the last is the negative float nearest to zero.
  v->embedding = {0.1F, std::nextafter(1.0F, 2.0F), -std::numeric_limits<float>::denorm_min()};
  auto again = deserialize_voiceprint(*serialize_voiceprint(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);

  // Forgotten carries no data and is written as a bare string, while Renamed becomes an object
  // with its kind as the only key.
  const CorrectionRow rows[] = {
      {1, 2, CorrectionSource::Human, correction::Renamed{"a", "b"}},
      {2, 3, CorrectionSource::System, correction::VoiceprintDeleted{4}},
      {3, 4, CorrectionSource::Human, correction::Forgotten{}},
      {4, 5, CorrectionSource::Human, correction::Unmerged{"X"}},
  };
  EXPECT_EQ(serialize_correction_row(rows[0]),
            R"({"seq":1,"at_unix_ms":2,"source":"human","correction":{"renamed":{"from":"a","to":"b"}}})");
  EXPECT_EQ(serialize_correction_row(rows[2]), R"({"seq":3,"at_unix_ms":4,"source":"human","correction":"forgotten"})");
  for (const auto& r : rows) EXPECT_EQ(*deserialize_correction_row(serialize_correction_row(r)), r);
}

TEST(SpeakerRecords, ReadingRules) {
  struct Case {
    std::string_view text;
    bool reads;
  };
  const std::string vp(kVoiceprint);
  // Swaps the first match only. `from` must occur in the sample, otherwise find gives npos and
  // replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = vp;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The second column is the expected answer. The ids 4294967295 and 4294967296 sit on either side
  // of the 32-bit limit. A float may be written as 1, but an integer may not be written as 1.0,
  // and a plain array is read by position.
  const std::string cases[][2] = {
      {with(R"("state":"Candidate")", R"("state":"candidate")"), "no"},
      {with(R"("state":"Candidate")", R"("state":{"Trusted":null})"), "yes"},
      {with(R"("id":7)", R"("id":4294967295)"), "yes"},
      {with(R"("id":7)", R"("id":4294967296)"), "no"},
      {with(R"("confirmations":1)", R"("confirmations":-1)"), "no"},
      {with(R"("clean_ms":4000)", R"("clean_ms":1.0)"), "no"},
      {with(R"("embedding":[0.25,)", R"("embedding":[1,)"), "yes"},
      {with(R"("embedding":[0.25,)", R"("embedding":[null,)"), "no"},
      // Beyond the float range: it would read as infinity and never write back.
      {with(R"("embedding":[0.25,)", R"("embedding":[1e39,)"), "no"},
      {with(R"("id":7,)", R"("id":7,"extra":{"deep":[1,2]},)"), "yes"},
      {with(R"("id":7,)", R"("id":7,"id":8,)"), "no"},
      {with(R"("space":"s",)", ""), "no"},
      {R"([7,"P",[0.5],"s","Trusted","M",1,2,3])", "yes"},
      {vp + " x", "no"},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_voiceprint(c[0]).has_value(), c[1] == "yes") << c[0];

  EXPECT_FALSE(deserialize_person(R"({"id":"a","created_at_unix_ms":1,"last_seen_unix_ms":1})"));
  // A missing merged_into reads as none, unlike a missing or null name, which is refused.
  auto unmerged = deserialize_person(R"({"id":"a","name":"n","created_at_unix_ms":1,"last_seen_unix_ms":1})");
  ASSERT_TRUE(unmerged);
  EXPECT_FALSE(unmerged->merged_into);
  EXPECT_FALSE(deserialize_person(R"({"id":"a","name":null,"created_at_unix_ms":1,"last_seen_unix_ms":1})"));

  // A kind without data reads as a bare string or as an object holding null; a kind with data
  // needs its object, its members and no second kind beside it.
  const std::string_view corrections[][2] = {
      {R"({"seq":1,"at_unix_ms":1,"source":"human","correction":"forgotten"})", "yes"},
      {R"({"seq":1,"at_unix_ms":1,"source":"human","correction":{"forgotten":null}})", "yes"},
      {R"({"seq":1,"at_unix_ms":1,"source":"human","correction":"renamed"})", "no"},
      {R"({"seq":1,"at_unix_ms":1,"source":"human","correction":{"merged":{"from":"a"},"revoked":{"voiceprint":1}}})", "no"},
      {R"({"seq":1,"at_unix_ms":1,"source":"human","correction":{"renamed":{"from":"a"}}})", "no"},
      {R"({"seq":1,"at_unix_ms":1,"source":"robot","correction":"forgotten"})", "no"},
      {R"({"seq":1,"at_unix_ms":1,"source":{"system":null},"correction":{"confirmed":[3]}})", "yes"},
  };
  for (const auto& c : corrections) EXPECT_EQ(deserialize_correction_row(c[0]).has_value(), c[1] == "yes") << c[0];
  auto unknown = deserialize_correction_row(R"({"seq":1,"at_unix_ms":1,"source":"robot","correction":"forgotten"})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("`human` or `system`"), std::string::npos) << unknown.error().text();

  // Nesting beyond the JSON layer's limit is refused, not followed.
  std::string deep = R"({"seq":1,"at_unix_ms":1,"source":"human","correction":"forgotten","x":)";
  // The brackets balance, so the text is well-formed JSON and its depth of 5000 is what gets it
  // refused.
  deep += std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(deserialize_correction_row(deep));
}

// JSON has no number for infinity or NaN, so the writer has to return an error instead of a text.
TEST(SpeakerRecords, NonFiniteVectorHasNoWrittenForm) {
  Voiceprint v;
  v.embedding = {0.5F, std::numeric_limits<float>::infinity()};
  EXPECT_FALSE(serialize_voiceprint(v));
  v.embedding = {std::nanf("")};
  EXPECT_FALSE(serialize_voiceprint(v));
}

}  // namespace
}  // namespace velto_core::speaker::store
