// Opening meetings.redb: the tables and schema mark, files the store must refuse, a newer
// schema, settling notes passes and sweeping orphan folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "velto_core/meeting/store/folders.hpp"
#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::meeting;
using testing::raw_exec;
using testing::raw_query;
using testing::ulid;

// Checks the store from two sides: through its own calls on db(), and through raw_exec and
// raw_query, which go to the SQLite file beside the store. Cases that replace, re-mark or lose the
// file drop db_ first, change the file while this handle is closed, then open it again and look at
// what the store accepts, refuses or keeps. The sweep cases do the same with real folders, files
// and links in the fixture's temporary directory.
class MeetingStoreOpen : public testing::StoreFixture {};

// Only the permission bits are kept, so the file type bits cannot upset a comparison with 0700 or
// 0600. The struct starts zeroed, so a path that is not there gives 0 and the expectation fails.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(MeetingStoreOpen, CreatesPrivateFilesWithNineTablesAndItsSchemaMark) {
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(raw_query(file(), "PRAGMA user_version"), "1");
  // The whole sorted list is compared, so an added table fails here just as a missing one does.
  EXPECT_EQ(raw_query(file(), "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name)"),
            "action_items,gaps,meeting_time_index,meetings,notes,revisions,speakers,traces,utterances");
  // WAL mode is recorded in the database file, which is why a separate raw connection sees it too.
  EXPECT_EQ(raw_query(file(), "PRAGMA journal_mode"), "wal");
  add_meeting(meeting(ulid(1), 5));
  EXPECT_EQ(mode_of(folder() / ulid(1)), 0700u);
  reopen();  // opening again changes nothing
  auto r = db().get_meeting(ulid(1));
  // Two checks in one: the call succeeded, and the optional inside holds a row. A missing meeting
  // would be a success with an empty optional.
  ASSERT_TRUE(r && *r);
}

// Two kinds of refusal: a file that is not a database fails as Kind::Open with its path in the
// message, while a real database with a wrong table fails as a store operation that names the
// table.
TEST_F(MeetingStoreOpen, RefusesAForeignFileAndATableOfAnotherLayout) {
  db_.reset();
  const auto other = dir_.path() / "other";
  std::filesystem::create_directories(other);
  std::ofstream(other / "meetings.redb") << "this is not a database file, only some words that are long enough to matter";
  auto foreign = open_meeting_database(other);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, MeetingStoreError::Kind::Open);
  // Only the part up to the path is compared; the reason that follows it is left open and printed
  // when the check fails.
  EXPECT_TRUE(foreign.error().text().starts_with("could not open the meeting store at " + (other / "meetings.redb").string() + ": "))
      << foreign.error().text();

  // The new gaps table keeps the name and the three column names that the store's SQL uses, so a
  // check by name alone would let it pass. The refusal has to come from comparing the layout.
  raw_exec(file(), "DROP TABLE gaps; CREATE TABLE gaps(meeting_id TEXT, number INTEGER, value TEXT, PRIMARY KEY(meeting_id, number))");
  auto changed = open_meeting_database(folder());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(),
            "meeting store operation failed: the table gaps of meetings.redb has another layout than this version of Velto expects");
}

TEST_F(MeetingStoreOpen, ANewerSchemaIsOnlyRead) {
  add_meeting(meeting(ulid(1), 5));
  db_.reset();
  // One above kMeetingSchemaVersion, the smallest mark that counts as newer.
  raw_exec(file(), "PRAGMA user_version = 2");
  reopen();
  ASSERT_TRUE(db_);
  EXPECT_TRUE(db().read_only());
  auto listed = db().list_meeting_records();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->records.size(), 1u);
  auto refused = db().insert_meeting(meeting(ulid(2), 6));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "meeting store operation failed: the meeting store was written by a newer version of Velto, so this version only reads it");
  // Deleting is a write like inserting, so it is refused although the meeting is there and can be
  // listed.
  EXPECT_FALSE(db().delete_meeting(ulid(1)));
  // Opening must leave the higher mark alone; writing 1 over it would make the file look like one
  // of this build's own.
  EXPECT_EQ(raw_query(file(), "PRAGMA user_version"), "2");

  // A newer file without a table this build reads is not opened, and no table is made in it.
  db_.reset();
  raw_exec(file(), "DROP TABLE traces");
  auto missing = open_meeting_database(folder());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MeetingStoreError::Kind::Open);
  // Counts 0 because the failed opening must not have created the table on its way.
  EXPECT_EQ(raw_query(file(), "SELECT count(*) FROM sqlite_schema WHERE name = 'traces'"), "0");
}

TEST_F(MeetingStoreOpen, SettlesPassesLeftRunningAndSkipsARowItCannotRead) {
  // One meeting per state, with ids 1 to 4 in this order, so after[i] below is the expected
  // outcome of states[i].
  const NotesState states[] = {NotesState::Pending, NotesState::Writing, NotesState::Written, NotesState::Failed};
  for (std::uint64_t i = 0; i < 4; ++i) {
    auto m = meeting(ulid(i + 1), i);
    m.notes = states[i];
    add_meeting(m);
  }
  add_meeting(meeting(ulid(9), 9));
  // The value is cut off in the middle of its JSON, so the row exists but cannot be decoded. The
  // id is cast because SQLite never treats a text and a blob as equal; without the cast the update
  // would match no row.
  raw_exec(file(), "UPDATE meetings SET value = CAST('{\"id\":' AS BLOB) WHERE id = CAST('" + ulid(9) + "' AS BLOB)");
  auto settled = db().settle_notes_states();
  ASSERT_TRUE(settled) << settled.error().text();
  // Pending and Writing are the two that change. Written and Failed are final, and the damaged row
  // is neither counted nor turned into an error.
  EXPECT_EQ(*settled, 2u);
  const NotesState after[] = {NotesState::Interrupted, NotesState::Interrupted, NotesState::Written, NotesState::Failed};
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ((*db().get_meeting(ulid(i + 1)))->notes, after[i]);
  // A second run finds nothing left to settle, since Interrupted is not a running state.
  EXPECT_EQ(*db().settle_notes_states(), 0u);
  // The whole opening sequence still succeeds beside the damaged row.
  db_.reset();
  EXPECT_TRUE(open_meeting_store(folder()));
}

TEST_F(MeetingStoreOpen, SweepRemovesOnlyFoldersOfMeetingsThatAreGone) {
  add_meeting(meeting(ulid(1), 1));
  add_meeting(meeting(ulid(2), 2));
  // The value no longer decodes but the key is intact, and the key alone must be enough to keep
  // the meeting's folder.
  raw_exec(file(), "UPDATE meetings SET value = CAST('broken' AS BLOB) WHERE id = CAST('" + ulid(2) + "' AS BLOB)");
  const auto target = dir_.path() / "elsewhere";
  std::filesystem::create_directories(target);
  std::ofstream(target / "keep.txt") << "x";
  // Names at the edge of the ULID rule: lower is a valid id in lower case, so it is swept, while
  // with_u holds a U, which the ULID alphabet lacks, so it is not taken for a meeting folder.
  const std::string orphan = ulid(3), link = ulid(4), lower = "01j00000000000000000000005", with_u = "01U00000000000000000000006";
  const std::string with_audio = ulid(8);
  for (const auto& name : {orphan, lower, with_u, with_audio, std::string("notes")}) std::filesystem::create_directories(folder() / name);
  std::ofstream(folder() / orphan / "asr-trace.jsonl") << "{}";
  std::ofstream(folder() / with_audio / "mic.pcm16") << "pcm";
  std::ofstream(folder() / ulid(7)) << "a file named like a meeting";
  // The sweep has to remove the link itself and not follow it; keep.txt in the target shows which
  // of the two happened.
  std::filesystem::create_directory_symlink(target, folder() / link);
  // A stored id whose folder is written in another case keeps it.
  std::filesystem::rename(folder() / ulid(1), folder() / "01j00000000000000000000001");

  auto swept = db().scan_meeting_folders();
  ASSERT_TRUE(swept) << swept.error().text();
  EXPECT_EQ(*swept, 3u);  // the orphan, the link and the lower-case orphan
  EXPECT_FALSE(std::filesystem::exists(folder() / orphan));
  EXPECT_FALSE(std::filesystem::exists(folder() / lower));
  EXPECT_FALSE(std::filesystem::is_symlink(folder() / link));
  EXPECT_TRUE(std::filesystem::exists(target / "keep.txt"));
  for (const auto& name : {std::string("01j00000000000000000000001"), ulid(2), with_u, std::string("notes"), ulid(7)}) {
    EXPECT_TRUE(std::filesystem::exists(folder() / name)) << name;
  }
  // Audio no row names is kept and reported, never swept.
  EXPECT_TRUE(std::filesystem::exists(folder() / with_audio / "mic.pcm16"));
  EXPECT_EQ(*db().unknown_recordings(), std::vector<std::string>{with_audio});
  EXPECT_TRUE(std::filesystem::exists(file()));
}

// The store's file lost (deleted, or emptied by a full disk or a careless copy) beside the
// folders of recorded meetings: opening it again keeps every recording, and lists them apart.
TEST_F(MeetingStoreOpen, ALostStoreFileKeepsEveryRecording) {
  // Both rounds share one meetings folder, so base keeps their ids apart: 11 to 13 for the deleted
  // file, 21 to 23 for the emptied one.
  for (const bool truncate : {false, true}) {
    SCOPED_TRACE(truncate ? "emptied" : "deleted");
    const std::uint64_t base = truncate ? 20 : 10;
    // Three stages of a recording: raw audio with its manifest, compressed audio, and nothing but
    // a manifest still under its temporary name. Each must be enough to keep the folder.
    const std::string spooled = ulid(base + 1), compressed = ulid(base + 2), manifest_only = ulid(base + 3);
    for (const auto& id : {spooled, compressed, manifest_only}) add_meeting(meeting(id, 5));
    std::ofstream(folder() / spooled / "mic.pcm16") << "pcm";
    std::ofstream(folder() / spooled / "manifest.json") << "{}";
    std::ofstream(folder() / compressed / "mic.flac") << "flac";
    std::ofstream(folder() / compressed / "system.flac") << "flac";
    std::ofstream(folder() / manifest_only / "manifest.json.tmp") << "{}";
    db_.reset();
    if (truncate) {
      std::filesystem::resize_file(file(), 0);
    } else {
      // The WAL and shared memory files go too, so nothing of the old rows can come back. Removing
      // one that is already gone is not an error.
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(folder() / ("meetings.redb" + std::string(suffix)));
    }
    auto reopened = open_meeting_store(folder());
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_TRUE(std::filesystem::exists(folder() / spooled / "mic.pcm16"));
    EXPECT_TRUE(std::filesystem::exists(folder() / compressed / "mic.flac"));
    EXPECT_TRUE(std::filesystem::exists(folder() / compressed / "system.flac"));
    EXPECT_TRUE(std::filesystem::exists(folder() / manifest_only / "manifest.json.tmp"));
    auto unknown = (*reopened)->unknown_recordings();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->size(), truncate ? 5u : 3u);  // the earlier round's two are still there
    // The highest id comes first: 13 in the first round, and 23 in the second, ahead of 22, 21, 12
    // and 11.
    EXPECT_EQ(unknown->front(), manifest_only);
    // Its start, as the id's first ten characters say it ("01J0000000": June 2024).
    EXPECT_EQ(ulid_time_ms(manifest_only), std::optional<std::uint64_t>(1717986918400));
    // The user can let one go: its folder is deleted like a meeting's.
    ASSERT_TRUE((*reopened)->delete_meeting(manifest_only));
    EXPECT_FALSE(std::filesystem::exists(folder() / manifest_only));
    // Lets go of this handle before the fixture opens the store again for the next round.
    reopened->reset();
    reopen();
  }
}

}  // namespace
}  // namespace velto_core::meeting::store
