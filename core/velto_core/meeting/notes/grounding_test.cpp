// Grounding action drafts in the transcript, and turning the kept ones into stored items.
#include "velto_core/meeting/notes/grounding.hpp"

#include <gtest/gtest.h>

#include "velto_core/meeting/notes/items.hpp"
#include "velto_core/meeting/notes/notes_test_support.hpp"

namespace velto_core::meeting::notes {
namespace {

using testing::said;

std::vector<store::Utterance> meeting() {
  return {said(1, "me", "Dana asked about the budget review."), said(2, "sys-1", "I will send the budget review by Friday."),
          said(3, "me", "Great, the deck too."), said(4, "sys-2", "Sarah's team owns the launch.")};
}

TEST(Grounding, ContentWords) {
  // The apostrophes and the hyphen split words, so "t", "e" and "s" are left as single letters and
  // dropped along with "I"; "will" goes as a stop word.
  EXPECT_EQ(content_words("Don't e-mail Sarah's budget, I will"), (std::vector<std::string>{"don", "mail", "sarah", "budget"}));
  EXPECT_EQ(content_word_set("Budget budget BUDGET").size(), 1u);
}

TEST(Grounding, DropsMergesAndFlags) {
  const auto index = build_notes_transcript(meeting(), {}, "Me");
  const auto checks = meeting_notes_grounding_checks();
  // Each case is grounded as a list of one, so the duplicate check cannot fire here. "Own the
  // launch" passes with an overlap of 1/2, since "launch" is in the cited line but "own" does not
  // match "owns". "Do it." holds only stop words, so its overlap has no value and raises no
  // finding.
  struct Case {
    const char* name;
    ActionDraft draft;
    std::optional<std::string> flag;  // "dropped" for a dropped draft
  } cases[] = {
      {"grounded", {"Send the budget review by Friday", 2, "Speaker 1", {2}, "Friday"}, std::nullopt},
      {"blank text", {"  ", 2, std::nullopt, {2}, std::nullopt}, "dropped"},
      {"no evidence", {"Send the budget review", 2, std::nullopt, {}, std::nullopt}, "dropped"},
      {"evidence 0", {"Send the budget review", 2, std::nullopt, {0}, std::nullopt}, "dropped"},
      {"one evidence missing", {"Send the budget review", 2, std::nullopt, {2, 999}, std::nullopt},
       "evidence_in_window: evidence id 999 is not in the transcript"},
      {"said_by missing", {"Send the budget review", 7, std::nullopt, {2}, std::nullopt}, "said_by_present: said_by id 7 is not in the transcript"},
      {"lower-case label", {"Send the budget review", 2, "speaker 1", {2}, std::nullopt},
       "assignee_grounded: assignee \"speaker 1\" is not a label or a name this transcript carries"},
      {"a name in the words", {"Own the launch", 4, "Sarah", {4}, std::nullopt}, std::nullopt},
      {"off topic", {"Buy a boat with sails", 2, std::nullopt, {2}, std::nullopt},
       "content_word_overlap: content-word overlap 0.00 is below 0.40"},
      {"no content words", {"Do it.", 2, std::nullopt, {2}, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ground_action_drafts({c.draft}, index, checks);
    if (c.flag == "dropped") {
      EXPECT_TRUE(r.drafts.empty());
      EXPECT_EQ(r.dropped, 1u);
      continue;
    }
    // Stops the test before drafts[0] is read from an empty list.
    ASSERT_EQ(r.drafts.size(), 1u);
    EXPECT_EQ(r.drafts[0].flag, c.flag);
  }
  // A repeat merges into the first; a repeat that also fails another check stays, flagged by it.
  const ActionDraft first{"Send the budget review", 2, "Speaker 1", {2}, std::nullopt};
  ActionDraft other = first;
  // The text still repeats both earlier drafts, but the missing id 99 adds a finding of another
  // kind, so this one is kept while the plain repeat is dropped.
  other.evidence = {2, 99};
  const auto r = ground_action_drafts({first, first, other}, index, checks);
  EXPECT_EQ(r.dropped, 1u);
  ASSERT_EQ(r.drafts.size(), 2u);
  EXPECT_EQ(r.drafts[1].flag, "evidence_in_window: evidence id 99 is not in the transcript");
  // Of two equal drafts only the later one gets a finding, with 3 / (3 + 3 - 3) = 1.00.
  const auto findings = run_grounding_checks({grounding_view_of(first), grounding_view_of(first)}, index, checks);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message, "duplicates item 0 (similarity 1.00)");
}

TEST(Grounding, DraftsBecomeItemsPointingAtUtterances) {
  auto context = notes_item_context("m", meeting(), {}, "Me");
  const GroundedDraft drafts[] = {
      {{"Send the review", 2, "Speaker 1", {2, 2}, "Friday"}, std::nullopt},
      {{"Nothing to cite", 0, std::nullopt, {9}, std::nullopt}, std::nullopt},  // dropped, still counted
      {{"Own the launch", 0, "Sarah", {4}, std::nullopt}, "a note"},
      {{"Ask Zed", 3, "Zed", {3}, std::nullopt}, std::nullopt},
  };
  std::vector<store::ActionItem> items;
  for (const auto& d : drafts) {
    // The same context goes through every call because it carries the counter: the second draft
    // yields no item yet takes number 2, so the next one is stored as 3.
    if (auto item = action_item_from_draft(d, context)) items.push_back(*item);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].seq, 1u);
  EXPECT_EQ(items[0].said_by, (store::UtteranceRef{{"m", 2}, {0, 40}}));
  // Evidence {2, 2} names one utterance twice and is stored once.
  EXPECT_EQ(items[0].evidence.size(), 1u);
  EXPECT_EQ(items[0].assignee, store::ActionItemPerson::of_speaker(store::Attribution::attributed("sys-1")));
  EXPECT_EQ(items[1].seq, 3u);
  // The draft's said_by 0 names no turn, so the first evidence stands in for it.
  EXPECT_EQ(items[1].said_by, (store::UtteranceRef{{"m", 4}, {0, 29}}));
  EXPECT_EQ(items[1].assignee, store::ActionItemPerson::of_text("Sarah"));
  EXPECT_EQ(items[1].flagged, "a note");
  // "Zed" is neither a label nor a word of the transcript; only the assignee is lost, the item
  // stays.
  EXPECT_EQ(items[2].assignee, std::nullopt);
  EXPECT_EQ(items[2].state, store::ActionItemState::Candidate);
}

}  // namespace
}  // namespace velto_core::meeting::notes
