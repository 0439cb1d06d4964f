// Applying revisions through the machinery, and the transcript edits' small helpers.
#include "velto_core/meeting/revision/apply.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::revision {
namespace {

Utterance row(std::uint64_t seq, std::string text = "text") {
  Utterance u;
  u.id = {"m", seq};
  u.text = u.raw_text = std::move(text);
  return u;
}

Revision revision_of(std::uint64_t seq) {
  Revision r;
  r.meeting_id = "m";
  r.seq = seq;
  return r;
}

// Rewrites the named rows' text and logs the revision and one that follows from it.
RevisionPartsReport machinery(UtteranceBatch& b, Revision r, const AnchorTables&) {
  RevisionPartsReport report;
  if (r.seq == 0) return report;
  for (auto& u : b.utterances) {
    if (u.id.seq == r.seq || u.id.seq == r.seq + 1) {
      u.text += "+";
      report.changed.push_back(u.id);
      report.moved_attributed.push_back(u.id);
    }
  }
  report.changed.push_back({"m", 99});  // not in the batch: passed over
  Revision follow = revision_of(r.seq + 100);
  b.revisions.push_back(follow);
  b.revisions.push_back(std::move(r));
  return report;
}

TEST(ApplyRevision, CollectsTheLatestStateOfEachChangedRowOnce) {
  UtteranceBatch b;
  b.utterances = {row(1), row(2), row(3)};
  AppliedRevisions out;
  EXPECT_FALSE(apply_revision(out, b, revision_of(0), {}, machinery));
  EXPECT_TRUE(out.revisions.empty() && out.utterances.empty());
  EXPECT_TRUE(apply_revision(out, b, revision_of(1), {}, machinery));
  EXPECT_TRUE(apply_revision(out, b, revision_of(2), {}, machinery));
  ASSERT_EQ(out.revisions.size(), 2u);
  EXPECT_EQ(out.revisions[0].seq, 1u);  // the given revision, not the one that followed it
  ASSERT_EQ(out.utterances.size(), 3u);
  EXPECT_EQ(out.utterances[1].text, "text++");  // row 2 after both
  EXPECT_EQ(out.moved_attributed.size(), 3u);
}

TEST(ApplyRevision, TextCharPosition) {
  Utterance u = row(1, "a\xc3\xa9" "bc");
  u.raw_text = "wxyz";
  EXPECT_EQ(text_char_position(u, 2), 1u);  // inside the two-byte character: its start
  EXPECT_EQ(text_char_position(u, 3), 2u);
  EXPECT_EQ(text_char_position(u, 99), 4u);
  u.text.clear();
  EXPECT_EQ(text_char_position(u, 0), 4u);
}

TEST(ApplyRevision, ParseLabelNumber) {
  using R = std::optional<std::pair<std::string, std::uint64_t>>;
  struct Case {
    const char* text;
    R parsed;
  } cases[] = {
      {"m:12", R{{"m", 12}}},          {"a:b:7", R{{"a:b", 7}}}, {"m:+3", R{{"m", 3}}},
      {"m:18446744073709551615", R{{"m", 18446744073709551615ull}}},
      {"m:18446744073709551616", {}}, {"m:-3", {}},             {"m: 3", {}},
      {":3", {}},                      {"m:", {}},               {"m:+", {}},
      {"m3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_label_number(c.text), c.parsed) << c.text;
}

}  // namespace
}  // namespace velto_core::meeting::revision
