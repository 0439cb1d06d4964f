// Meeting rows in the store: inserting with the user's edits kept, updating, listing newest
// first, audio retention and deleting a meeting with everything it owns.
#include <gtest/gtest.h>

#include <fstream>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::action_item;
using testing::meeting;
using testing::raw_exec;
using testing::raw_query;
using testing::ulid;
using testing::utterance;

// The tests act through the store and check the outcome through raw SQL on the same file, so a row
// left behind shows even where a listing would hide it.
class MeetingRows : public testing::StoreFixture {
 protected:
  // Keeps the order of the listing, so a comparison checks the sorting and any row listed twice as
  // well.
  std::vector<std::string> listed_ids() {
    auto l = db().list_meeting_records();
    EXPECT_TRUE(l) << l.error().text();
    std::vector<std::string> ids;
    for (const auto& r : l->records) ids.push_back(r.id);
    return ids;
  }
  // Writes past the store a value that is well-formed JSON but has a number as its id, so decoding
  // the row fails. The key and the entry in meeting_time_index stay as they were, which leaves the
  // row findable but unreadable.
  void damage(const std::string& id) {
    raw_exec(file(), "UPDATE meetings SET value = CAST('{\"id\":1}' AS BLOB) WHERE id = CAST('" + id + "' AS BLOB)");
  }
};

// A second insert under the same id overwrites what the recording side knows and keeps title,
// filing and context from the first.
TEST_F(MeetingRows, InsertKeepsWhatTheUserEdited) {
  auto first = meeting(ulid(1), 100);
  first.title = "Planning";
  first.filing = {"Alpha", {"q3"}};
  first.context = {"agenda", 1};
  add_meeting(first);

  // The start moves from 100 to 200, so the entry in the time index has to move with it.
  auto again = meeting(ulid(1), 200);
  again.state = MeetingState::sealed(SealedEnd::completed(CompletionReason::Stopped));
  again.title = "Other";
  again.filing = {"Beta", {}};
  again.notes = NotesState::Pending;
  again.tracks = {{MeetingTrack::Microphone, AudioFormat::Pcm16, "mic.pcm16", 16, 32, "x"}};
  add_meeting(again);
  auto stored = db().get_meeting(ulid(1));
  ASSERT_TRUE(stored && *stored);
  // Starts from the second record and puts back the three kept members; comparing whole records
  // then also proves that start, state, notes and tracks came from the second insert.
  auto expected = again;
  expected.title = first.title;
  expected.filing = first.filing;
  expected.context = first.context;
  EXPECT_EQ(**stored, expected);
  // Two entries here would mean that the one for start 100 outlived the move to 200.
  EXPECT_EQ(raw_query(file(), "SELECT count(*) FROM meeting_time_index"), "1");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{ulid(1)});

  // A stored row that cannot be read is replaced as if absent, and still listed once.
  damage(ulid(1));
  add_meeting(meeting(ulid(1), 300));
  // The old start of 200 can't be decoded from the damaged value, yet its index entry has to go
  // when the one for 300 is written.
  EXPECT_EQ(raw_query(file(), "SELECT count(*) FROM meeting_time_index"), "1");
  // The earlier title was in the unreadable value, so there is nothing to carry over.
  EXPECT_EQ((*db().get_meeting(ulid(1)))->title, std::nullopt);
}

// The id becomes a folder name, so it must be a ULID in its canonical form. The cases are a path
// that climbs out, a lower-case letter, a value too large and an empty id. A ULID's 26 characters
// carry 130 bits for a 128-bit value, so the first character can be 7 at most and the leading 8
// overflows.
TEST_F(MeetingRows, InsertRefusesAnIdThatCannotNameAFolder) {
  for (const std::string id : {"../escape", "01j00000000000000000000001", "8ZZZZZZZZZZZZZZZZZZZZZZZZZ", ""}) {
    auto r = db().insert_meeting(meeting(id, 1));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind, MeetingStoreError::Kind::Directory);
  }
  // The refusal must leave no row behind for a meeting that has no folder.
  EXPECT_EQ(raw_query(file(), "SELECT count(*) FROM meetings"), "0");
}

TEST_F(MeetingRows, UpdateAndItsErrors) {
  add_meeting(meeting(ulid(1), 100));
  // The result is the row after the change, so a caller needs no second read.
  auto changed = db().update_meeting(ulid(1), [](MeetingRecord& r) { r.title = "T"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->title, "T");
  ASSERT_TRUE(db().set_notes_state(ulid(1), NotesState::Failed));
  ASSERT_TRUE(db().set_meeting_state(ulid(1), MeetingState::recording()));
  // Three separate updates touched three members. All of them must show here, as each update has
  // to start from the stored row and not from an older copy.
  auto row = *db().get_meeting(ulid(1));
  EXPECT_EQ(row->notes, NotesState::Failed);
  EXPECT_EQ(row->state, MeetingState::recording());
  EXPECT_EQ(row->title, "T");

  // A missing meeting is an error for an update even when the change does nothing, while
  // get_meeting below succeeds with an empty optional.
  auto missing = db().update_meeting(ulid(2), [](MeetingRecord&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no meeting " + ulid(2) + " in the store");
  EXPECT_FALSE(*db().get_meeting(ulid(2)));

  damage(ulid(1));
  // The change needs a decoded row, so a damaged one fails with the reader's error behind a fixed
  // prefix and is not replaced by a default record.
  auto unreadable = db().set_notes_state(ulid(1), NotesState::Written);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("could not (de)serialize a meeting row: ")) << unreadable.error().text();
}

TEST_F(MeetingRows, ListsNewestFirstAndReportsUnreadableRowsApart) {
  add_meeting(meeting(ulid(1), 100));
  add_meeting(meeting(ulid(3), 300));
  add_meeting(meeting(ulid(2), 300));
  add_meeting(meeting(ulid(4), 50));
  // Ids 3 and 2 share the start 300, so the larger id comes first; 100 and 50 follow, whatever the
  // order of the inserts.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{ulid(3), ulid(2), ulid(1), ulid(4)}));
  damage(ulid(2));
  auto listing = db().list_meeting_records();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->records.size(), 3u);
  ASSERT_EQ(listing->unreadable.size(), 1u);
  EXPECT_EQ(listing->unreadable[0].key, ulid(2));
  // Column 7 is the digit in {"id":1} when columns count from 1, so the position points at the
  // value and not at its key.
  EXPECT_EQ(listing->unreadable[0].message, "invalid type: integer `1`, expected a string at line 1 column 7");
}

// Rows are handed over one at a time in one record: a member one row has and the next lacks
// must not carry over.
TEST_F(MeetingRows, VisitingSeesEveryRowAsTheListingHasIt) {
  // Fills the optional members and uses strings too long for a string's inline buffer, so that
  // leftovers in a reused record would be noticed.
  auto full = meeting(ulid(1), 400);
  full.ended_at_unix_ms = 500;
  full.tracks = {{MeetingTrack::Microphone, AudioFormat::Flac, "mic.flac", 1, 2, std::string(64, 'a')},
                 {MeetingTrack::System, AudioFormat::Flac, "system.flac", 3, 4, std::string(64, 'b')}};
  full.context = {"a context long enough to live on the heap", 3};
  full.filing = {"Alpha", {"planning", "a tag long enough to live on the heap"}};
  full.title = "A title long enough to live on the heap, too";
  full.invite = MeetingInvite{};
  full.invite->event_id = "e1";
  full.state = MeetingState::interrupted({});
  // Has one track where the first row has two, so a reused track list must shrink as well as grow.
  auto one_track = meeting(ulid(2), 300);
  one_track.tracks = {{MeetingTrack::System, AudioFormat::Pcm16, "s.wav", 5, 6, "c"}};
  one_track.filing.tags = {"x"};
  // The same content comes last under another id, to show that the record fills up again after
  // barer rows and after a failed read.
  auto full_again = full;
  full_again.id = ulid(5);
  full_again.started_at_unix_ms = 100;
  // Newest first: full, a bare row, one track, a row that will not read, full again.
  for (const auto& r : {full, meeting(ulid(3), 350), one_track, meeting(ulid(4), 200), full_again}) add_meeting(r);
  damage(ulid(4));
  // The listing is the yardstick: the visit must yield equal records in equal order and report the
  // same unreadable row.
  const auto listing = db().list_meeting_records();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->records.size(), 4u);
  std::vector<MeetingRecord> seen;
  // The copy is needed because the record handed over is overwritten by the next row.
  const auto unreadable = db().visit_meeting_records([&](const MeetingRecord& r) { seen.push_back(r); });
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(seen, listing->records);
  EXPECT_EQ(*unreadable, listing->unreadable);
}

TEST_F(MeetingRows, AudioRetention) {
  constexpr std::uint64_t kNow = 10'000'000'000;
  // Thirty days in milliseconds: 30 × 86,400,000.
  constexpr std::uint64_t kThirty = 2'592'000'000;
  // Age runs from the end, or from the start when there is no end, and the limit itself counts as
  // reached. A start of 10,000,000,000 - 2,592,000,000 = 7,408,000,000 gives exactly thirty days
  // and is purged; one millisecond later is kept. Start 0 gives an age of 10,000,000,000, past the
  // 7,776,000,000 of ninety days.
  struct Case {
    const char* name;
    MeetingAudioRetention retention;
    MeetingState state;
    std::uint64_t started;
    // An end of kNow + 5 must give age 0; a plain unsigned subtraction would wrap to a huge age
    // and purge the audio.
    std::optional<std::uint64_t> ended;
    bool purged;
  } cases[] = {
      {"thirty days, exactly", MeetingAudioRetention::ThirtyDays, MeetingState::complete(), kNow - kThirty, std::nullopt, true},
      {"thirty days, a millisecond short", MeetingAudioRetention::ThirtyDays, MeetingState::complete(), kNow - kThirty + 1, std::nullopt, false},
      {"the end counts, not the start", MeetingAudioRetention::ThirtyDays, MeetingState::complete(), 0, kNow - 5, false},
      {"an end after now is age 0", MeetingAudioRetention::ThirtyDays, MeetingState::complete(), 0, kNow + 5, false},
      {"recording keeps its audio", MeetingAudioRetention::NinetyDays, MeetingState::recording(), 0, std::nullopt, false},
      {"ninety days", MeetingAudioRetention::NinetyDays, MeetingState::complete(), 0, std::nullopt, true},
      {"after processing, sealed", MeetingAudioRetention::AfterProcessing,
       MeetingState::sealed(SealedEnd::completed(CompletionReason::Stopped)), kNow, std::nullopt, false},
      {"after processing, complete", MeetingAudioRetention::AfterProcessing, MeetingState::complete(), kNow, std::nullopt, true},
      {"until deleted", MeetingAudioRetention::UntilDeleted, MeetingState::complete(), 0, std::nullopt, false},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = meeting(ulid(++n), c.started);
    m.retention = c.retention;
    m.state = c.state;
    m.ended_at_unix_ms = c.ended;
    // One track has its file, one names a file that does not exist, and one points out of the
    // meeting's folder. The last two must be neither deleted nor counted, and must not make the
    // pass fail.
    m.tracks = {{MeetingTrack::Microphone, AudioFormat::Flac, "mic.flac", 16, 100, "x"},
                {MeetingTrack::System, AudioFormat::Flac, "gone.flac", 16, 7, "y"},
                {MeetingTrack::System, AudioFormat::Flac, "../outside.flac", 16, 9, "z"}};
    add_meeting(m);
    // An ofstream creates no folders, so the row has to be added before these files are written.
    std::ofstream(folder() / m.id / "mic.flac") << "flac";
    // No track names this file, yet a purge takes it too, without counting it.
    std::ofstream(folder() / m.id / "system.pcm16") << "pcm";
    std::ofstream(folder() / m.id / "notes.md") << "kept";
    std::ofstream(folder() / "outside.flac") << "never deleted";
    auto counts = db().apply_audio_retention(kNow);
    ASSERT_TRUE(counts) << counts.error().text();
    // A purge reports one meeting, one file and 100 bytes: the size in the row, although the file
    // here holds 4. The 7 and 9 bytes of the other tracks are left out.
    EXPECT_EQ(*counts, (c.purged ? AudioRetentionCounts{1, 1, 100} : AudioRetentionCounts{}));
    EXPECT_EQ(std::filesystem::exists(folder() / m.id / "mic.flac"), !c.purged);
    EXPECT_EQ(std::filesystem::exists(folder() / m.id / "system.pcm16"), !c.purged);
    EXPECT_TRUE(std::filesystem::exists(folder() / m.id / "notes.md"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "outside.flac"));
    // A purge empties the track list, so the row no longer names audio that is gone.
    EXPECT_EQ((*db().get_meeting(m.id))->tracks.empty(), c.purged);
    // Purged once: the next pass finds nothing more.
    EXPECT_EQ(*db().apply_audio_retention(kNow), AudioRetentionCounts{});
    // Leaves the next case alone in the store, so its counts come from its own meeting.
    ASSERT_TRUE(db().delete_meeting(m.id));
  }
}

// The age of 10,000,000,000 ms is past thirty days, but a row without tracks is passed over and
// its folder stays untouched, including a mic.pcm16 that no row names.
TEST_F(MeetingRows, RetentionSkipsAMeetingWithoutTracks) {
  auto m = meeting(ulid(1), 0);
  m.retention = MeetingAudioRetention::ThirtyDays;
  add_meeting(m);
  std::ofstream(folder() / m.id / "mic.pcm16") << "pcm";
  std::ofstream(folder() / m.id / "asr-trace.jsonl") << "{}";
  EXPECT_EQ(*db().apply_audio_retention(10'000'000'000), AudioRetentionCounts{});
  EXPECT_TRUE(std::filesystem::exists(folder() / m.id / "mic.pcm16"));
  EXPECT_TRUE(std::filesystem::exists(folder() / m.id / "asr-trace.jsonl"));
}

// Both meetings get one row in each table checked below, so a count of 1 after deleting the first
// shows that its row went and the other's stayed.
TEST_F(MeetingRows, DeleteRemovesEverythingOfTheMeetingAndNothingElse) {
  for (const std::string& id : {ulid(10), ulid(11)}) {
    add_meeting(meeting(id, 5));
    ASSERT_TRUE(db().put_utterances({utterance(id, 1)}));
    ASSERT_TRUE(db().put_gap_rows(id, {{1, GapEvent{}}}));
    ASSERT_TRUE(db().put_speaker_row({SpeakerAssignment{id, 0, "mic", std::nullopt, SpeakerRetention::PerSession, {}, {}}}));
    ASSERT_TRUE(db().store_notes_and_items(id, NotesRecord{id, "T", "", "", "v", "m", 1, 0}, {action_item(id, 1)}));
    ASSERT_TRUE(db().put_notes_report(id, MeetingNotesReport{}));
    // The batch carries no changed utterances, just a revision, so the utterances table stays at
    // one row per meeting.
    auto batch = db().begin_utterance_batch(id);
    ASSERT_TRUE(db().put_utterance_batch(*batch, {testing::speaker_span(id, 1, 1)}));
  }
  ASSERT_TRUE(db().delete_meeting(ulid(10)));
  EXPECT_FALSE(std::filesystem::exists(folder() / ulid(10)));
  for (const char* table : {"meetings", "meeting_time_index", "utterances", "speakers", "action_items", "gaps", "notes", "traces", "revisions"}) {
    EXPECT_EQ(raw_query(file(), std::string("SELECT count(*) FROM ") + table), "1") << table;
  }
  EXPECT_TRUE(db().delete_meeting(ulid(10)));  // again: nothing to do, no error
  EXPECT_TRUE(std::filesystem::exists(folder() / ulid(11)));
}

TEST_F(MeetingRows, WritesForADeletedMeetingAreRefusedAndLeaveNoRows) {
  const std::string id = ulid(1);
  add_meeting(meeting(id, 5));
  // Begun while the meeting still exists, so the later refusal has to come from the write itself.
  auto batch = db().begin_utterance_batch(id);
  ASSERT_TRUE(batch);
  ASSERT_TRUE(db().delete_meeting(id));
  // The calls run while this list is built, after the delete. A write that got through would leave
  // rows that no meeting owns.
  const std::vector<std::pair<const char*, StoreResult<void>>> writes = {
      {"utterances", db().put_utterances({utterance(id, 1)})},
      {"batch", db().put_utterance_batch(*batch, {testing::speaker_span(id, 1, 1)})},
      {"gaps", db().put_gap_rows(id, {{1, GapEvent{}}})},
      {"speakers", db().put_speaker_row({SpeakerAssignment{id, 0, "mic", std::nullopt, SpeakerRetention::PerSession, {}, {}}})},
      {"items", db().put_action_items({action_item(id, 1)})},
      {"added item", [&]() -> StoreResult<void> {
         // Drops the returned item so that this call fits the list's StoreResult<void>; the error
         // passes through.
         auto r = db().add_action_item_row(id, "x");
         if (!r) return std::unexpected(r.error());
         return {};
       }()},
      {"notes", db().put_notes_record(NotesRecord{id, "T", "", "", "v", "m", 1, 0})},
      {"notes pass", db().store_notes_and_items(id, NotesRecord{id, "T", "", "", "v", "m", 1, 0}, {action_item(id, 1)})},
      {"notes outcome", db().store_notes_outcome(id, std::nullopt)},
      {"trace", db().put_meeting_traces(id, MeetingTrace{})},
      {"report", db().put_notes_report(id, MeetingNotesReport{})},
  };
  for (const auto& [name, r] : writes) {
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "no meeting " + id + " in the store") << name;
  }
  // Checked after all the attempts, since a write could report the error and still have stored
  // something.
  for (const char* table : {"utterances", "speakers", "action_items", "gaps", "notes", "traces", "revisions"}) {
    EXPECT_EQ(raw_query(file(), std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
