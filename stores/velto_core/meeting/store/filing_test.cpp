// Reading a meeting with its parts, the names meetings are filed under, and the assistant's
// paged list.
#include "velto_core/meeting/store/filing.hpp"

#include <gtest/gtest.h>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::action_item;
using testing::meeting;
using testing::raw_exec;
using testing::ulid;
using testing::utterance;

// Many checks in these tests open the StoreResult with a star, so what they compare is the value
// inside it, and an unexpected failure of a read has no check of its own there.
class Filing : public testing::StoreFixture {
 protected:
  // `n` becomes the id and `started` the place in the listing, newest first. Where two meetings
  // start together the higher id is expected first, as 4 before 3 in the paging test.
  void filed(std::uint64_t n, std::uint64_t started, std::optional<std::string> project, std::vector<std::string> tags = {}) {
    auto m = meeting(ulid(n), started);
    m.filing = {std::move(project), std::move(tags)};
    add_meeting(m);
  }
  std::vector<std::string> page_ids(const MeetingListPage& p) {
    std::vector<std::string> out;
    for (const auto& e : p.entries) out.push_back(e.meeting.id);
    return out;
  }
};

TEST_F(Filing, ReadsAMeetingWithItsPartsOrNothing) {
  // The star opens the StoreResult and the check falls on the optional inside: an unknown id is a
  // successful read of nothing, not an error.
  EXPECT_FALSE(*read_meeting_with_parts(db(), ulid(1)));
  filed(1, 10, std::nullopt);
  // Seq 2 is put before seq 1, so the check on the first utterance shows that the bundle follows
  // the transcript and not the order of writing.
  ASSERT_TRUE(db().put_utterances({utterance(ulid(1), 2, 0, 50), utterance(ulid(1), 1, 0, 10)}));
  ASSERT_TRUE(db().put_action_items({action_item(ulid(1), 1)}));
  auto bundle = *read_meeting_with_parts(db(), ulid(1));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->utterances.size(), 2u);
  EXPECT_EQ(bundle->utterances[0].id.seq, 1u);
  EXPECT_EQ(bundle->action_items.size(), 1u);
  EXPECT_FALSE(bundle->notes);
}

TEST_F(Filing, NamesCollapseByCaseTheNewestSpellingWins) {
  filed(1, 10, "ALPHA", {"Q3", "x"});
  filed(2, 20, "Alpha", {"q3"});
  filed(3, 30, "beta", {"only-here"});
  filed(4, 5, "Gamma");
  // The listing runs 3, 2, 1, 4 by start time. Meeting 2 gives "Alpha" before meeting 1 can give
  // "ALPHA", and "beta" leads because names keep their order of first appearance.
  EXPECT_EQ(*known_project_names(db(), std::nullopt), (std::vector<std::string>{"beta", "Alpha", "Gamma"}));
  // Leaving out meeting 3 drops "only-here", which no other meeting carries. Meeting 2's "q3"
  // comes before meeting 1's "Q3" and wins.
  EXPECT_EQ(*known_tag_names(db(), ulid(3)), (std::vector<std::string>{"q3", "x"}));
  EXPECT_EQ(meetings_in_project(db(), "alpha")->size(), 2u);
  ASSERT_TRUE(db().put_action_items({action_item(ulid(1), 1), action_item(ulid(2), 1)}));
  // One of Alpha's two items is closed, so its summary below has two meetings but one open item.
  ASSERT_TRUE(db().update_action_item(ulid(1), 1, [](ActionItem& a) { a.state = ActionItemState::Done; }));
  // A sort by raw bytes would put "Gamma" before "beta", as capitals come first in ASCII; the
  // expected order needs the lowercase names.
  EXPECT_EQ(*meeting_project_list(db()),
            (std::vector<ProjectSummary>{{"Alpha", 2, 1}, {"beta", 1, 0}, {"Gamma", 1, 0}}));
  // Every item row becomes unreadable. The list must still succeed with the same meeting counts,
  // and Alpha's open items fall from 1 to 0, so a damaged item is passed over rather than failing
  // the whole read.
  raw_exec(file(), "UPDATE action_items SET value = CAST('broken' AS BLOB)");
  EXPECT_EQ(*meeting_project_list(db()), (std::vector<ProjectSummary>{{"Alpha", 2, 0}, {"beta", 1, 0}, {"Gamma", 1, 0}}));
}

TEST_F(Filing, SeriesProjectComesFromTheNewestFiledMeetingOfTheSeries) {
  auto of_series = [&](std::uint64_t n, std::uint64_t started, CalendarProvider provider, std::string series,
                       std::optional<std::string> project) {
    auto m = meeting(ulid(n), started);
    // The invite has to exist before its members are set through the arrow.
    m.invite = MeetingInvite{};
    m.invite->provider = provider;
    m.invite->series_id = std::move(series);
    m.filing.project = std::move(project);
    add_meeting(m);
  };
  of_series(1, 10, CalendarProvider::Google, "s", "Older");
  of_series(2, 20, CalendarProvider::Google, "s", std::nullopt);
  of_series(3, 30, CalendarProvider::Microsoft, "s", "Other provider");
  of_series(4, 40, CalendarProvider::Google, "S", "Other case");
  // From the newest down: 4 differs in the case of its series id, 3 in its provider, and 2 matches
  // but has no project, so the search goes on to 1. Series ids are compared exactly, unlike
  // project names.
  EXPECT_EQ(*series_project_lookup(db(), CalendarProvider::Google, "s"), "Older");
  EXPECT_EQ(*series_project_lookup(db(), CalendarProvider::Apple, "s"), std::nullopt);
}

TEST_F(Filing, UnnamedSpeakerOpenItems) {
  // Builds a list of one item without touching the store, since the function under test works on
  // the two vectors alone.
  auto item = [](ActionItemState state, std::optional<ActionItemPerson> who) {
    ActionItem a = action_item("m", 1);
    a.state = state;
    a.assignee = std::move(who);
    return std::vector<ActionItem>{a};
  };
  const auto sys1 = ActionItemPerson::of_speaker(Attribution::attributed("sys-1"));
  const SpeakerAssignment named{"m", 2, "sys-1", "Ann", SpeakerRetention::PerSession, std::nullopt, std::nullopt};
  // A candidate counts as open, and having no speaker row at all counts as unnamed.
  EXPECT_TRUE(has_unnamed_speaker_open_items(item(ActionItemState::Candidate, sys1), {}));
  EXPECT_FALSE(has_unnamed_speaker_open_items(item(ActionItemState::Candidate, sys1), {named}));
  EXPECT_FALSE(has_unnamed_speaker_open_items(item(ActionItemState::Done, sys1), {}));
  // The microphone's label is not a system speaker, so it never counts as unnamed here.
  EXPECT_FALSE(has_unnamed_speaker_open_items(item(ActionItemState::Confirmed, ActionItemPerson::of_speaker(Attribution::attributed("mic"))), {}));
  // The text equals a system label, but a person given as text is not a speaker reference.
  EXPECT_FALSE(has_unnamed_speaker_open_items(item(ActionItemState::Confirmed, ActionItemPerson::of_text("sys-1")), {}));
  // A provisional attribution is given a track and no speaker label, so there is nobody to name.
  EXPECT_FALSE(has_unnamed_speaker_open_items(
      item(ActionItemState::Confirmed, ActionItemPerson::of_speaker(Attribution::provisional(MeetingTrack::System))), {}));
}

TEST_F(Filing, PagesWithCursorsAndFilters) {
  filed(1, 100, "Alpha", {"Q3"});
  filed(2, 200, std::nullopt);
  filed(3, 300, "alpha");
  filed(4, 300, std::nullopt, {"q3"});
  MeetingListQuery q;
  q.limit = 0;
  auto one = *list_meetings_filtered(db(), q);
  // The full order is 4, 3, 2, 1, and a limit of 0 gives a page of one.
  EXPECT_EQ(page_ids(one), std::vector<std::string>{ulid(4)});
  ASSERT_TRUE(one.next_cursor);
  q.limit = 2;
  q.cursor = one.next_cursor;
  auto next = *list_meetings_filtered(db(), q);
  // The cursor holds 300 and the id of 4. Meeting 3 has the same start time, so resuming by time
  // alone would skip it; the id decides within a tie.
  EXPECT_EQ(page_ids(next), (std::vector<std::string>{ulid(3), ulid(2)}));
  q.cursor = next.next_cursor;
  auto last = *list_meetings_filtered(db(), q);
  EXPECT_EQ(page_ids(last), std::vector<std::string>{ulid(1)});
  // No meeting is left after this one, so there is no cursor and a caller's paging loop ends here.
  EXPECT_FALSE(last.next_cursor);
  // A cursor whose meeting is gone still resumes at the next older one.
  ASSERT_TRUE(db().delete_meeting(ulid(3)));
  q.cursor = MeetingListCursor{300, ulid(3)};
  EXPECT_EQ(page_ids(*list_meetings_filtered(db(), q)), (std::vector<std::string>{ulid(2), ulid(1)}));

  MeetingListQuery filtered;
  filtered.limit = 80;
  filtered.project = {ProjectFilter::Kind::Named, "ALPHA"};
  // Meeting 3 was filed under "alpha" too but has been deleted above, which leaves 1 as the one
  // match in any case.
  EXPECT_EQ(page_ids(*list_meetings_filtered(db(), filtered)), std::vector<std::string>{ulid(1)});
  filtered.project = {ProjectFilter::Kind::NoProject, {}};
  filtered.tag = "Q3";
  // Both filters must hold: 1 has the tag but also a project, 2 has neither, and 4 matches with
  // its "q3" against "Q3".
  EXPECT_EQ(page_ids(*list_meetings_filtered(db(), filtered)), std::vector<std::string>{ulid(4)});
  // The page takes its rows; the project counts still see every row.
  auto both = *list_meetings_with_projects(db(), filtered);
  EXPECT_EQ(page_ids(both.page), std::vector<std::string>{ulid(4)});
  EXPECT_EQ(both.projects, (std::vector<ProjectCount>{{"Alpha", 1}}));
}

TEST_F(Filing, OpenItemsPagesCarryTheSpeakers) {
  filed(1, 100, std::nullopt);
  filed(2, 200, std::nullopt);
  auto done = action_item(ulid(2), 1);
  // A rejected item is not open, so meeting 2 drops out of the page although it is the newer one.
  done.state = ActionItemState::Rejected;
  auto open = action_item(ulid(1), 1);
  // No speaker row names sys-3, which makes this the case where the entry has to carry the order
  // of speech.
  open.assignee = ActionItemPerson::of_speaker(Attribution::attributed("sys-3"));
  ASSERT_TRUE(db().put_action_items({done, open}));
  auto spoken = utterance(ulid(1), 1);
  // The speaker order is drawn from the utterances' attributions, so the label has to occur in the
  // transcript as well as on the item.
  spoken.attribution = Attribution::attributed("sys-3");
  ASSERT_TRUE(db().put_utterances({spoken}));
  MeetingListQuery q;
  q.limit = 10;
  q.open_items = true;
  auto page = *list_meetings_filtered(db(), q);
  ASSERT_EQ(page_ids(page), std::vector<std::string>{ulid(1)});
  EXPECT_EQ(page.entries[0].speaker_order, std::vector<std::string>{"sys-3"});
}

}  // namespace
}  // namespace velto_core::meeting::store
