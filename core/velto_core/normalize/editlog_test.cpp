/*
 * Feeds cleaned-up text and hand-built edits to the re-assertion and checks what comes out: the
 * text, the forms still present, those put back and those given up. Edits are served in list
 * order, and each looks for its written form before its spoken one. A claimed stretch is closed to
 * later edits, so order and repeats matter.
 */
#include "velto_core/normalize/editlog.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velto_core::normalize;
using editlog::reassert_normalized_spans;

// The byte ranges stay at their defaults because re-assertion searches the text afresh and reads
// neither. `rule_id` is a view, so it needs a string that outlives the edit, such as this literal.
NormalizeEdit edit(std::string spoken, std::string written, EditCategory category = EditCategory::Time) {
  NormalizeEdit e;
  e.spoken = std::move(spoken);
  e.written = std::move(written);
  e.rule_id = "time.hour_minute";
  e.category = category;
  return e;
}

TEST(Reassert, KeptFormsLeaveTheTextAlone) {
  const auto r = reassert_normalized_spans("Meet at 3:30 with $5.", {edit("three thirty", "3:30"), edit("five dollars", "$5")});
  EXPECT_EQ(r.text, "Meet at 3:30 with $5.");
  EXPECT_EQ(r.kept, 2u);
  EXPECT_TRUE(r.reasserted.empty());
  EXPECT_TRUE(r.unrestorable.empty());
  const auto none = reassert_normalized_spans("anything", {});
  EXPECT_EQ(none.text, "anything");
  EXPECT_EQ(none.kept, 0u);
}

TEST(Reassert, PutsBackWrittenFormsTheCleanupUndid) {
  const auto r = reassert_normalized_spans("Meet at Three Thirty, then call five five five one two three four.",
                                           {edit("three thirty", "3:30"), edit("five five five one two three four", "555-1234")});
  // Replacements run from the rightmost span to the left, so the shorter "3:30" does not shift the
  // offsets of the phone number.
  EXPECT_EQ(r.text, "Meet at 3:30, then call 555-1234.");
  ASSERT_EQ(r.reasserted.size(), 2u);
  EXPECT_EQ(r.reasserted[0], (editlog::ReassertedSpan{"three thirty", "3:30", "time.hour_minute", EditCategory::Time}));
}

TEST(Reassert, OneOccurrenceServesOneEdit) {
  const auto r = reassert_normalized_spans("at 5 or five", {edit("five", "5"), edit("five", "5")});
  // The first edit claims the "5" at byte 3; the second finds no other and falls back to "five" at
  // byte 8.
  EXPECT_EQ(r.kept, 1u);
  EXPECT_EQ(r.reasserted.size(), 1u);
  EXPECT_EQ(r.text, "at 5 or 5");
}

TEST(Reassert, AFormInsideALongerNumberIsNotPresent) {
  const auto r = reassert_normalized_spans("it was 15 or 5.5 or 1,000 but 5.", {edit("five", "5"), edit("one", "1")});
  EXPECT_EQ(r.kept, 1u);  // the "5" before the final full stop
  ASSERT_EQ(r.unrestorable.size(), 1u);
  // "1" is refused in "15" by the digit after it and in "1,000" by the comma with a digit behind
  // it, and no "one" is there to replace.
  EXPECT_EQ(r.unrestorable[0].written, "1");
}

TEST(Reassert, SnippetsAreNeverReinserted) {
  const auto r = reassert_normalized_spans("my sig here", {edit("my sig", "Best, Ann", EditCategory::Snippet)});
  EXPECT_EQ(r.text, "my sig here");
  // "my sig" is in the text, but the category ends the attempt before the spoken search.
  EXPECT_EQ(r.unrestorable.size(), 1u);
}

TEST(Reassert, BoundedSearchRespectsCharactersAndClaims) {
  using editlog::find_bounded;
  EXPECT_FALSE(find_bounded("€5", "5", {}, false));  // a currency sign is part of the word
  // Offsets are bytes: "é" takes two and the space one, hence 3.
  EXPECT_EQ(find_bounded("é 5", "5", {}, false), 3u);
  EXPECT_FALSE(find_bounded("5 5", "5", {{0, 1}, {2, 3}}, false));
  EXPECT_FALSE(find_bounded("x", "", {}, false));
  EXPECT_EQ(find_bounded("Ab ab", "ab", {{0, 2}}, true), 3u);
}

}  // namespace

namespace {

// Each edit claims the first free occurrence, however many edits share a form and whichever of
// the two searches (written, then spoken) claimed what came before.
TEST(Reassert, RepeatedFormsTakeTheFreeOccurrencesInTurn) {
  const auto r = reassert_normalized_spans("5 Five 5 five 55 5",
                                           {edit("five", "5"), edit("five", "5"), edit("five", "5"), edit("five", "5"),
                                            edit("five", "5"), edit("five", "5"), edit("five", "5")});
  // The standalone "5"s at bytes 0, 7 and 17 go to the first three edits, "Five" and "five" to the
  // next two, and nothing is left for the last two.
  EXPECT_EQ(r.kept, 3u);
  EXPECT_EQ(r.reasserted.size(), 2u);
  EXPECT_EQ(r.unrestorable.size(), 2u);
  EXPECT_EQ(r.text, "5 5 5 5 55 5");
  // The written and the spoken searches each keep their own place.
  const auto crossed = reassert_normalized_spans("ten 10 ten", {edit("ten", "10"), edit("ten", "10"), edit("ten", "10"), edit("ten", "10")});
  EXPECT_EQ(crossed.kept, 1u);
  EXPECT_EQ(crossed.reasserted.size(), 2u);
  EXPECT_EQ(crossed.text, "10 10 10");
}

}  // namespace
