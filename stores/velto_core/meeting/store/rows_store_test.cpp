// Speaker, gap, action item, notes and trace rows in the store.
#include <gtest/gtest.h>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::action_item;
using testing::meeting;
using testing::raw_exec;
using testing::ulid;

// Each test starts with one meeting stored under `id_`; the notes tests read their state back from
// that row.
class StoredRows : public testing::StoreFixture {
 protected:
  void SetUp() override { add_meeting(meeting(id_, 1)); }
  SpeakerAssignment speaker(std::uint64_t local_id, std::string label) {
    return {id_, local_id, std::move(label), std::nullopt, SpeakerRetention::PerSession, std::nullopt, std::nullopt};
  }
  const std::string id_ = ulid(1);
};

TEST_F(StoredRows, SpeakersAndGaps) {
  // A meeting with no speakers lists as empty, not as an error, and an empty batch is a success.
  EXPECT_TRUE(db().list_speaker_rows(id_)->empty());
  EXPECT_TRUE(db().put_speaker_row({}));
  auto later = speaker(9, "sys-8");
  later.display_name = "Later";
  // Three rows for two keys. Speakers list by number; as text, "10" would come before "9".
  ASSERT_TRUE(db().put_speaker_row({speaker(10, "sys-9"), speaker(9, "sys-8"), later}));
  auto rows = *db().list_speaker_rows(id_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], later);  // 9 before 10, and the later row of one key stored
  // An empty name and no name are different stored values, and each must survive the round trip.
  // back() is speaker 10, the highest number.
  ASSERT_TRUE(db().update_speaker_rows(id_, 10, std::string()));
  EXPECT_EQ(db().list_speaker_rows(id_)->back().display_name, std::string());
  ASSERT_TRUE(db().update_speaker_rows(id_, 10, std::nullopt));
  EXPECT_EQ(db().list_speaker_rows(id_)->back().display_name, std::nullopt);
  // An update does not create the row: an unknown speaker is an error that names both the number
  // and the meeting.
  auto missing = db().update_speaker_rows(id_, 11, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no speaker 11 in meeting " + id_);

  const GapEvent a{MeetingTrack::System, GapKind::Silent, {0, 16}, false, {}, 1};
  const GapEvent b{MeetingTrack::Microphone, GapKind::Paused, {0, 32}, true, {{1, 2}}, 2};
  // The number beside each gap is its key and sets the order: b under 9 lists before a under 10,
  // though a has the earlier at_ms. The key is not part of the GapEvent read back.
  ASSERT_TRUE(db().put_gap_rows(id_, {{10, a}, {9, b}}));
  EXPECT_EQ(*db().list_gap_rows(id_), (std::vector<GapEvent>{b, a}));
}

TEST_F(StoredRows, ActionItems) {
  // The last case is a multi-byte UTF-8 sequence, so blank text is judged by more than ASCII white
  // space.
  for (const char* blank : {"  ", "\t\n", "\xe3\x80\x80"}) {
    auto r = db().add_action_item_row(id_, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "an action item needs text to say what it is");
  }
  auto first = db().add_action_item_row(id_, "  Send  the deck \n");
  ASSERT_TRUE(first);
  // Only the ends are trimmed; the double space inside stays. The refused blanks used up no
  // number, so the first item gets 1. An item added this way starts out confirmed and edited.
  EXPECT_EQ(*first, (ActionItem{id_, 1, "Send  the deck", {}, {}, {}, {}, {}, ActionItemState::Confirmed, true}));
  ASSERT_TRUE(db().put_action_items({action_item(id_, 7), action_item(id_, 2, "old"), action_item(id_, 2, "new")}));
  // The next number is one past the highest stored, 7 + 1 = 8, not the count of items. The list
  // then holds 1, 2, 7 and 8, with the later of the two items numbered 2 kept.
  EXPECT_EQ(db().add_action_item_row(id_, "next")->seq, 8u);
  auto items = *db().list_action_items(id_);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].text, "new");

  auto done = db().update_action_item(id_, 2, [](ActionItem& a) {
    a.state = ActionItemState::Done;
    a.edited = true;
  });
  // Two answers in one: the outer says the store did not fail, the inner whether the item was
  // there to be written.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*db().list_action_items(id_))[1].state, ActionItemState::Done);
  // An item a notes pass replaced meanwhile is not written back.
  ASSERT_TRUE(db().store_notes_and_items(id_, std::nullopt, {action_item(id_, 1)}));
  auto gone = db().update_action_item(id_, 2, [](ActionItem& a) { a.state = ActionItemState::Rejected; });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // Only the item from the notes pass remains; the late edit did not bring item 2 back.
  EXPECT_EQ(db().list_action_items(id_)->size(), 1u);
}

TEST_F(StoredRows, ANotesPassLandsInOneTransaction) {
  const NotesRecord notes{id_, "Title", "Short", "Long", "v1", "model", 99, 0};
  ASSERT_TRUE(db().put_action_items({action_item(id_, 1), action_item(id_, 2)}));
  ASSERT_TRUE(db().set_notes_state(id_, NotesState::Writing));
  // The pass replaces the whole item list, so 1 and 2 give way to 5, and it moves the meeting from
  // Writing to Written in the same call.
  ASSERT_TRUE(db().store_notes_and_items(id_, notes, {action_item(id_, 5)}));
  EXPECT_EQ(*db().get_notes_record(id_), notes);
  EXPECT_EQ(db().list_action_items(id_)->size(), 1u);
  EXPECT_EQ((*db().get_meeting(id_))->notes, NotesState::Written);

  ASSERT_TRUE(db().set_notes_state(id_, NotesState::Failed));
  // Storing an outcome without notes removes the old record and still sets Written, but leaves the
  // items alone. The call below with an empty list is what clears them.
  ASSERT_TRUE(db().store_notes_outcome(id_, std::nullopt));
  EXPECT_FALSE(*db().get_notes_record(id_));
  EXPECT_EQ(db().list_action_items(id_)->size(), 1u);
  EXPECT_EQ((*db().get_meeting(id_))->notes, NotesState::Written);
  ASSERT_TRUE(db().store_notes_and_items(id_, std::nullopt, {}));
  EXPECT_TRUE(db().list_action_items(id_)->empty());
  EXPECT_FALSE(*db().get_notes_record(ulid(2)));

  // A meeting row that cannot be read leaves everything as it was.
  ASSERT_TRUE(db().put_notes_record(notes));
  // '[]' is valid JSON but not a meeting row. The notes were put back just before so that a
  // half-applied pass would show: it would drop them or leave item 3 behind.
  raw_exec(file(), "UPDATE meetings SET value = CAST('[]' AS BLOB)");
  auto refused = db().store_notes_and_items(id_, std::nullopt, {action_item(id_, 3)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MeetingStoreError::Kind::RowFormat);
  EXPECT_EQ(*db().get_notes_record(id_), notes);
  EXPECT_TRUE(db().list_action_items(id_)->empty());
}

TEST_F(StoredRows, TraceAndReportKeepEachOther) {
  EXPECT_FALSE(*db().get_meeting_traces(id_));
  MeetingNotesReport report;
  report.state = NotesState::Written;
  report.action_items = 3;
  ASSERT_TRUE(db().put_notes_report(id_, report));
  auto only_report = *db().get_meeting_traces(id_);
  ASSERT_TRUE(only_report);
  // Trace and report share one row, and the half not yet written reads as empty.
  EXPECT_FALSE(only_report->meeting);
  MeetingTrace trace;
  trace.track_count = 2;
  ASSERT_TRUE(db().put_meeting_traces(id_, trace));
  auto both = *db().get_meeting_traces(id_);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->meeting, trace);
  EXPECT_EQ(both->notes, report);

  raw_exec(file(), "UPDATE traces SET value = CAST('{\"meeting\":' AS BLOB)");
  // Writing one half needs the other half from the stored row, so text cut off in the middle fails
  // the write as well as the read.
  EXPECT_EQ(db().put_notes_report(id_, report).error().kind, MeetingStoreError::Kind::RowFormat);
  EXPECT_EQ(db().get_meeting_traces(id_).error().kind, MeetingStoreError::Kind::RowFormat);
}

TEST_F(StoredRows, AListingSkipsARowItCannotRead) {
  ASSERT_TRUE(db().put_action_items({action_item(id_, 1), action_item(id_, 2)}));
  // The key is the number as eight bytes, highest first, so byte order is also numeric order. '{}'
  // parses but lacks every required field. The listing drops such a row and still succeeds, where
  // the single-row trace read above reports RowFormat.
  raw_exec(file(), "UPDATE action_items SET value = CAST('{}' AS BLOB) WHERE seq = x'0000000000000001'");
  auto items = db().list_action_items(id_);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().seq, 2u);
}

}  // namespace
}  // namespace velto_core::meeting::store
