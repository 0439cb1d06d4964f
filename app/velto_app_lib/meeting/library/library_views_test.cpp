/*
 * Runs the library's commands through the fixture's `run` and compares the JSON replies and error
 * texts with fixed strings. A test first fills the store through the fixture or the store's own
 * methods, and some then damage files or change the shared state before asking. The replies
 * therefore show what the command handlers, the store and the view builders do together. Two
 * tests, on list rows and on speaker counts, skip commands and stored data and call
 * `meeting_list_item` with hand-made records. Within a test the order matters, since later checks
 * rely on what earlier commands stored or deleted.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting::library {
namespace {

using testing::LibraryFixture;
using testing::line;
using testing::meeting_ulid;
using testing::speaker_row;

class LibraryViewsTest : public LibraryFixture {
 protected:
  // Writes over a stored value behind the store's back, as a damaged disk or a newer build does.
  void damage(const std::string& sql) {
    // A second connection to the store's own file, which is an SQLite database whatever its ending
    // says. The store may have the file open at the same time, so the busy timeout lets the write
    // wait up to 5000 ms for a lock instead of failing at once.
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper only, and the calling test carries on with its next
    // line.
    ASSERT_EQ(sqlite3_open((store().store_path() / "meetings.redb").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    // An UPDATE that matches no row also returns SQLITE_OK, so a wrong WHERE clause shows up in
    // the caller's later checks and not here. The error text belongs to the connection and has to
    // be read before it is closed.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

// Nothing is added before the first command, so the list request itself has to open the store and
// thereby create the file. An empty store answers with an empty array, not with an error.
TEST_F(LibraryViewsTest, FreshInstallListsNothingAndCreatesTheStore) {
  auto reply = run("list_meetings");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "[]");
  EXPECT_TRUE(std::filesystem::exists(*app().paths().data_dir / "meetings" / "meetings.redb"));
}

TEST_F(LibraryViewsTest, MeetingDetailGolden) {
  const std::string id = add_sample_meeting(7);
  auto reply = run("meeting_detail", R"({"meetingId":")" + id + R"("})");
  ASSERT_TRUE(reply) << reply.error();
  // Speaker 1 is the first system voice heard (sys-3), named by its row; the placeholder row is
  // never shown; the blank row title gives way to the notes' title.
  EXPECT_EQ(*reply,
            R"({"row":{"id":"01HX0000000000000000000007","startedAtUnixMs":7000,"endedAtUnixMs":67000,"durationMs":60000,"state":"complete","interruption":null,"notes":"written","tracks":["microphone","loopback"],"utteranceCount":4,"speakerCount":3,"title":"Weekly sync notes","notesTitle":null,"openActionItems":1,"project":"Apollo","tags":["planning"],"wordsGivable":true},"utterances":[{"id":"01HX0000000000000000000007:1","track":"microphone","atMs":0,"durationMs":1000,"label":"Me","provisional":true,"partial":false,"displayName":null,"linkName":null,"revision":0,"text":"Hello all"},{"id":"01HX0000000000000000000007:2","track":"loopback","atMs":1000,"durationMs":1500,"label":"Speaker 1","provisional":false,"partial":false,"displayName":"Ann","linkName":"Ann B","revision":0,"text":"Hi there"},{"id":"01HX0000000000000000000007:3","track":"loopback","atMs":2500,"durationMs":500,"label":"Speaker 1","provisional":false,"partial":false,"displayName":"Ann","linkName":"Ann B","revision":0,"text":"Agreed"},{"id":"01HX0000000000000000000007:4","track":"loopback","atMs":3000,"durationMs":1000,"label":"Speaker 2","provisional":false,"partial":false,"displayName":null,"linkName":null,"revision":0,"text":"Me too"}],"speakerSpans":[{"speaker":"Me","startMs":0,"endMs":1000},{"speaker":"Speaker 1","startMs":1000,"endMs":3000},{"speaker":"Speaker 2","startMs":3000,"endMs":4000}],"gaps":[{"track":"microphone","kind":"capture_loss","atMs":500,"lengthMs":1000,"repair":"not_recovered"}],"notes":{"title":"Weekly sync notes","tldr":"All good.","details":"Details.","outdated":true,"writtenAtMs":70000},"actionItems":[{"id":"01HX0000000000000000000007:1","text":"Send deck","saidBy":"Ann","saidByUtteranceId":"01HX0000000000000000000007:2","saidByAtMs":1000,"assignee":"Speaker 2","due":null,"flagged":null,"state":"candidate"},{"id":"01HX0000000000000000000007:2","text":"Book room","saidBy":"Unknown","saidByUtteranceId":"01HX0000000000000000000007:99","saidByAtMs":null,"assignee":"Bob","due":"Friday","flagged":null,"state":"done"}],"summaryLine":null,"speakers":[{"localId":0,"label":"Me","band":"me","displayName":null,"linkName":null,"linkPersonId":null,"turns":1,"remembered":false,"voiceprints":0},{"localId":1,"label":"Speaker 2","band":"unknown","displayName":null,"linkName":null,"linkPersonId":null,"turns":1,"remembered":false,"voiceprints":0},{"localId":4,"label":"Speaker 1","band":"identified","displayName":"Ann","linkName":"Ann B","linkPersonId":"p1","turns":1,"remembered":true,"voiceprints":0}],"context":{"text":"Weekly sync","changed":true,"wordLimit":150,"charLimit":1000},"inviteNames":[],"itemsEdited":true,"tagLimit":10,"notesFailure":null,"missingLines":0})");
}

// What the library cannot read is shown, never silently left out: a meeting whose row does not
// read and a recording no row names are listed apart with their ids and can be deleted; a line
// that does not read is counted on the meeting's page and marked in its copy.
TEST_F(LibraryViewsTest, WhatCannotBeReadIsShownApart) {
  const std::string readable = add_sample_meeting(1), damaged = add_sample_meeting(2);
  // The new value is still valid JSON but has a number for an id and lacks the other fields, so
  // the failure comes from its shape. Ids are cast because SQLite never treats a text value as
  // equal to a blob; without the cast the WHERE clause would match nothing.
  damage("UPDATE meetings SET value = CAST('{\"id\":1}' AS BLOB) WHERE id = CAST('" + damaged + "' AS BLOB)");
  damage("UPDATE utterances SET value = CAST('?' AS BLOB) WHERE meeting_id = CAST('" + readable + "' AS BLOB) AND seq = x'0000000000000003'");
  const std::string orphan = meeting_ulid(9);
  std::filesystem::create_directories(store().store_path() / orphan);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // recording is on disk before the next command looks for it.
  std::ofstream(store().store_path() / orphan / "mic.flac") << "flac";

  // One row that does not read must not fail the whole list: the good meeting is still returned
  // and the damaged one is left to the separate list.
  auto listed = run("list_meetings");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find(readable), std::string::npos);
  EXPECT_EQ(listed->find(damaged), std::string::npos);
  const std::string at = "1714765692928";  // the time in "01HX000000"
  // Both entries take their start time from the id alone, since neither has a row to read it from;
  // the two ids share their first ten characters and so give the same time. The exact comparison
  // also fixes the order, with the damaged row ahead of the recording without a row.
  EXPECT_EQ(run("list_unreadable_meetings").value(), R"([{"id":")" + damaged + R"(","startedAtUnixMs":)" + at + R"(,"kind":"unreadableRow"},)" +
                                                         R"({"id":")" + orphan + R"(","startedAtUnixMs":)" + at + R"(,"kind":"recordingWithoutRow"}])");

  auto detail = run("meeting_detail", R"({"meetingId":")" + readable + R"("})");
  ASSERT_TRUE(detail) << detail.error();
  // One damaged line gives a count of 1, and its old text appears nowhere in the reply. The
  // remaining lines still come through, as the command succeeds.
  EXPECT_NE(detail->find(R"("missingLines":1)"), std::string::npos);
  EXPECT_EQ(detail->find("Agreed"), std::string::npos);
  auto copied = run("copy_meeting_markdown", R"({"meetingId":")" + readable + R"(","withTranscript":true})");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_NE(copied->find("One line of this transcript could not be read and is missing."), std::string::npos) << *copied;

  // Deletion has to work from the id alone, because one of these meetings has a row that does not
  // read and the other has none. Afterwards the list is empty and the recording's folder is gone
  // from the disk as well.
  for (const auto& id : {damaged, orphan}) ASSERT_TRUE(run("delete_meeting", R"({"meetingId":")" + id + R"("})")) << id;
  EXPECT_EQ(run("list_unreadable_meetings").value(), "[]");
  EXPECT_FALSE(std::filesystem::exists(store().store_path() / orphan));
}

// A failed pass says why on the meeting's page, beside the notes an earlier pass wrote.
TEST_F(LibraryViewsTest, AFailedPassSaysWhy) {
  const std::string id = add_sample_meeting(1);
  // The failed state goes on the meeting's row while the reason goes into a separate report, so
  // the test writes both before it asks for the page.
  ASSERT_TRUE(store().set_notes_state(id, mstore::NotesState::Failed));
  velto_core::trace::MeetingNotesReport report;
  report.state = mstore::NotesState::Failed;
  report.reason = "truncated";
  ASSERT_TRUE(store().put_notes_report(id, report));
  auto detail = run("meeting_detail", R"({"meetingId":")" + id + R"("})");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_NE(detail->find(R"("notes":{"title":"Weekly sync notes")"), std::string::npos);
  // The stored reason is a short code, and the page must carry the sentence made from it:
  // "truncated" becomes the text about the length limit.
  EXPECT_NE(detail->find(R"("notesFailure":"the model's answer was cut off at its length limit.")"), std::string::npos) << *detail;

  // A pass the local model server or the route turned away says so too.
  const std::pair<const char*, const char*> refusals[] = {
      {"spawn_failed", "the on-device model could not start."},
      {"hosted_key_missing", "no key is stored for the Cloud cleanup provider, so meeting notes cannot be sent to it."},
  };
  for (const auto& [kind, sentence] : refusals) {
    // Only the reason changes between rounds; the state in the report stays Failed. Storing it
    // again under the same meeting id must replace the earlier reason, or the page would still
    // show the previous sentence.
    report.reason = kind;
    ASSERT_TRUE(store().put_notes_report(id, report));
    detail = run("meeting_detail", R"({"meetingId":")" + id + R"("})");
    ASSERT_TRUE(detail) << detail.error();
    // The closing quote is part of the search text, so a reply that adds words after the sentence
    // fails too.
    EXPECT_NE(detail->find(std::string(R"("notesFailure":")") + sentence + "\""), std::string::npos) << kind;
  }
}

// Checks how one list row is worked out from the record and its notes. A blank title falls back to
// the notes' title, and the notes' title is listed separately only when it differs from the one
// shown. Words can be given away in a complete meeting once its notes are written, but not while
// they are pending. An interrupted meeting with pending notes does allow it, one whose notes are
// being written does not, and neither does a running recording.
TEST_F(LibraryViewsTest, ListRowRules) {
  const std::string id = meeting_ulid(1);
  mstore::MeetingRecord row;
  row.id = id;
  std::optional<mstore::NotesRecord> notes = mstore::NotesRecord{};
  // The spaces matter: the "same title" case equals the notes' title only after trimming, and the
  // expected title "Sync" has none.
  notes->title = " Sync ";
  struct Case {
    const char* what;
    std::optional<std::string> title;
    mstore::MeetingState state;
    mstore::NotesState notes;
    std::optional<std::string> want_title, want_notes_title, want_interruption;
    bool givable;
  };
  using MS = mstore::MeetingState;
  using IR = velto_core::trace::InterruptReason;
  const Case cases[] = {
      {"blank title", "  ", MS::complete(), mstore::NotesState::Written, "Sync", std::nullopt, std::nullopt, true},
      {"same title", "Sync", MS::complete(), mstore::NotesState::Written, "Sync", std::nullopt, std::nullopt, true},
      {"own title", " Plan ", MS::complete(), mstore::NotesState::Pending, "Plan", "Sync", std::nullopt, false},
      {"app closed", std::nullopt, MS::interrupted(IR::of(IR::Kind::AppCrash)), mstore::NotesState::Pending, "Sync", std::nullopt,
       "Velto closed while this meeting was recording.", true},
      {"storage", std::nullopt, MS::interrupted(IR::of(IR::Kind::StorageFailed)), mstore::NotesState::Writing, "Sync", std::nullopt,
       "Part of this meeting could not be saved.", false},
      {"sleep", std::nullopt, MS::interrupted(IR::of(IR::Kind::SystemSleep)), mstore::NotesState::Interrupted, "Sync", std::nullopt,
       "This meeting stopped early, and what was captured is saved.", true},
      {"recording", std::nullopt, MS::recording(), mstore::NotesState::NotRun, "Sync", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row.title = c.title;
    row.state = c.state;
    row.notes = c.notes;
    // Lines, speaker rows and the other lists stay empty, so only title, state and notes state can
    // change the outcome from case to case.
    const auto item = meeting_list_item(row, {}, {}, notes, {}, "Me");
    EXPECT_EQ(item.title, c.want_title);
    EXPECT_EQ(item.notes_title, c.want_notes_title);
    EXPECT_EQ(item.interruption, c.want_interruption);
    EXPECT_EQ(item.words_givable, c.givable);
  }
}

TEST_F(LibraryViewsTest, SpeakerCountsOnePersonOnce) {
  const std::string id = meeting_ulid(1);
  const std::vector<mstore::Utterance> lines = {
      line(id, 1, mstore::Attribution::attributed("sys-0"), 0, 10, "a"), line(id, 2, mstore::Attribution::attributed("sys-1"), 10, 20, "b"),
      line(id, 3, mstore::Attribution::attributed("sys-2"), 20, 30, "c"),
      line(id, 4, mstore::Attribution::provisional(mstore::MeetingTrack::System), 30, 40, "d"),
      line(id, 5, mstore::Attribution::attributed("sys-4294967295"), 40, 50, "e")};
  auto a = speaker_row(id, 1, "sys-0");
  auto b = speaker_row(id, 2, "sys-1");
  // Both rows get the same person id, which is what makes two voices count as one. The link is
  // only a suggestion, and that is already enough.
  a.link = b.link = mstore::PersonLink{"p1", "Ann", mstore::LinkBand::Suggested};
  // Rows: two linked to one person, one unlinked, one that never spoke.
  const std::vector<mstore::SpeakerAssignment> rows = {a, b, speaker_row(id, 3, "sys-2"), speaker_row(id, 4, "sys-7")};
  mstore::MeetingRecord row;
  row.id = id;
  // sys-0 and sys-1 share person p1 and count once, sys-2 counts once, and sys-7 has a row but no
  // line and counts zero, which gives 2. With the rows taken away nothing links the first two, so
  // the next check expects 3.
  EXPECT_EQ(meeting_list_item(row, mstore::views_of(lines), rows, std::nullopt, {}, "Me").speaker_count, 2u);
  // Without rows: the shown names, unknown speech left out.
  EXPECT_EQ(meeting_list_item(row, mstore::views_of(lines), {}, std::nullopt, {}, "Me").speaker_count, 3u);
}

TEST_F(LibraryViewsTest, InviteAnswers) {
  const std::string id = add_sample_meeting(3);
  // A meeting that exists but has no invite is not an error; the answer has nulls and an empty
  // list of names.
  EXPECT_EQ(run("meeting_invite", R"({"meetingId":")" + id + R"("})").value(), R"({"choiceId":null,"title":null,"names":[]})");
  mstore::MeetingInvite invite;
  invite.provider = velto_core::config::CalendarProvider::Microsoft;
  invite.event_id = "ev1";
  invite.start_ms = 123;
  mstore::InvitePerson bob;
  bob.name = "Bob";
  invite.attendees = {bob};
  // The choice id checked next is built from provider, start time and event id, joined by slashes:
  // microsoft, 123 and ev1. No title is set on the invite, and the answer then says "Meeting".
  ASSERT_TRUE(store().update_meeting(id, [&](mstore::MeetingRecord& r) { r.invite = invite; }));
  EXPECT_EQ(run("meeting_invite", R"({"meetingId":")" + id + R"("})").value(),
            R"({"choiceId":"microsoft/123/ev1","title":"Meeting","names":["Bob"]})");
  EXPECT_EQ(run("meeting_invite", R"({"meetingId":")" + meeting_ulid(4) + R"("})").error(), "That meeting is no longer here.");
  {
    // The inner braces release the lock before the next command runs. Library handlers take this
    // same lock, so holding it across `run` could block the test on itself.
    velto_base::sync::LockGuard lock(state().lock);
    state().live = LiveMeeting{meeting_ulid(4), {}, {}, {}, {}};
  }
  // The same id without a row now gives a different message, because the shared state names it as
  // the live meeting.
  EXPECT_EQ(run("meeting_invite", R"({"meetingId":")" + meeting_ulid(4) + R"("})").error(),
            "This meeting is still starting. Try again in a moment.");
  // The page's reader says the live meeting is gone when it has no row yet.
  EXPECT_EQ(run("meeting_detail", R"({"meetingId":")" + meeting_ulid(4) + R"("})").error(), "That meeting is no longer here.");
}

TEST_F(LibraryViewsTest, DetailComesWithoutTheSpeakerStore) {
  const std::string id = add_sample_meeting(3);
  // speakers.redb is a folder: it cannot be opened.
  std::filesystem::create_directories(*app().paths().data_dir / "meetings" / "speakers.redb");
  auto reply = run("meeting_detail", R"({"meetingId":")" + id + R"("})");
  ASSERT_TRUE(reply) << reply.error();
  // The speaker list is still filled from the meeting's own data, so losing the saved voices does
  // not empty it. The separate speakers command must succeed under the same condition.
  EXPECT_NE(reply->find(R"("speakers":[{"localId":0)"), std::string::npos);
  EXPECT_TRUE(run("meeting_speakers", R"({"meetingId":")" + id + R"("})"));
}

}  // namespace
}  // namespace velto_app_lib::meeting::library
