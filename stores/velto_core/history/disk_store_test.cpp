#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/history_test_support.hpp"

namespace velto_core::history {
namespace {

struct DiskFixture : ::testing::Test {
  velto_base::testing::TempDir dir;
  std::filesystem::path path = dir.path() / "data" / "history.redb";
  std::shared_ptr<DiskTraceStore> open() {
    auto s = open_trace_store(path);
    EXPECT_TRUE(s) << s.error().text();
    return *s;
  }
  // Runs statements on the file through a connection of its own, as another build would.
  void exec(const std::string& sql) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::string query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string out;
    char* err = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** values, char**) {
          auto& text = *static_cast<std::string*>(o);
          for (int i = 0; i < n; ++i) text += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, &err);
    EXPECT_EQ(err, nullptr) << err;
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
  }
  // Writes a raw value under a key, as a damaged file would hold it.
  void poke(const std::string& id, const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO history_records(trace_id, value) VALUES (?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

TEST_F(DiskFixture, FileIsPrivateAndListsNewestFirstByStampThenId) {
  auto s = open();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A stamp above 2^63 must still sort as the largest number.
  for (auto [id, at] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"b", 5}, {"a", 9}, {"c", 9}, {"big", (1ull << 63) + 5}, {"d", 256}}) {
    ASSERT_TRUE(s->insert(sample_entry(id, at)));
  }
  EXPECT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"big", "d", "c", "a", "b"}));
  EXPECT_EQ(trace_ids(*s->recent(2)), (std::vector<std::string>{"big", "d"}));
  EXPECT_TRUE(s->recent(0)->empty());
  EXPECT_EQ(**s->oldest_inserted_at(), 5u);
  EXPECT_EQ((*s->get("a"))->inserted_at_unix_ms, 9u);
  EXPECT_FALSE(*s->get("zz"));
}

// A folder and file an earlier start left open to others are made private again.
TEST_F(DiskFixture, TightensAWiderFolderAndFile) {
  std::filesystem::create_directories(path.parent_path());
  ::chmod(path.parent_path().c_str(), 0755);
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  ::chmod(path.c_str(), 0644);
  auto s = open();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The journal SQLite makes takes the file's mode.
  ASSERT_EQ(::stat((path.string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DiskFixture, ReinsertMovesTheDictationAndAnUnreadableValueLeavesNoSecondListing) {
  auto s = open();
  ASSERT_TRUE(s->insert(sample_entry("a", 10)));
  ASSERT_TRUE(s->insert(sample_entry("b", 20)));
  ASSERT_TRUE(s->insert(sample_entry("a", 30, "new")));
  EXPECT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*s->get("a"))->raw_text, "new");

  // A damaged value: the replacement must not leave the old index key behind.
  s.reset();
  poke("b", "not json");
  s = open();
  auto broken = s->get("b");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("could not (de)serialize a history record: "));
  EXPECT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(s->insert(sample_entry("b", 40)));
  EXPECT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"b", "a"}));
}

// A listing does not decode an unchanged document again, but one changed behind the store's
// back (another connection, a damaged file) is read afresh.
TEST_F(DiskFixture, AListingReadsAChangedDocumentAfresh) {
  auto s = open();
  ASSERT_TRUE(s->insert(sample_entry("a", 10, "first")));
  ASSERT_TRUE(s->insert(sample_entry("b", 20)));
  ASSERT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ((*s->recent(10))[1].raw_text, "first");

  poke("a", *write_history_entry(sample_entry("a", 10, "second")));
  auto listed = s->recent(10);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[1].raw_text, "second");
  EXPECT_EQ((*listed)[0], **s->get("b"));

  poke("a", "not json");
  EXPECT_EQ(trace_ids(*s->recent(10)), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(s->insert(sample_entry("a", 30, "third")));
  EXPECT_EQ((*s->recent(1))[0].raw_text, "third");
}

TEST_F(DiskFixture, ClockIsStrictlyIncreasingSeededFromTheFileAndRefusesToOverflow) {
  const std::uint64_t future = system_unix_ms() + 10'000'000;
  {
    auto s = open();
    auto first = *s->next_trace_timestamp();
    auto second = *s->next_trace_timestamp();
    EXPECT_GT(second, first);
    ASSERT_TRUE(s->insert(sample_entry("f", future)));
  }
  auto s = open();
  EXPECT_EQ(*s->next_trace_timestamp(), future + 1);
  s->set_last_stamp_for_test(UINT64_MAX);
  auto over = s->next_trace_timestamp();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            "trace store operation failed: trace store clock overflowed (u64::MAX milliseconds since the epoch)");
  // history_entry_new falls back to the process-wide stamp.
  auto e = history_entry_new(*s, sample_trace("x"), std::nullopt, std::nullopt);
  EXPECT_GT(e.inserted_at_unix_ms, 0u);
}

TEST_F(DiskFixture, OpenRefusesAFileThatIsNotAStore) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("this is certainly not an sqlite database, just some text that fills the header", f);
    std::fclose(f);
  }
  auto s = open_trace_store(path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("could not open trace store at " + path.string() + ": ")) << s.error().text();
}

// A record this build cannot read (a newer build's outcome after a downgrade, or one damaged
// row) is passed over and logged once: it never fails an insert, a listing or the statistics,
// and it is never rewritten.
TEST_F(DiskFixture, AnUnreadableRecordIsPassedOverAndNeverFailsAnInsert) {
  auto s = open();
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(s->insert(sample_entry("e" + std::to_string(i), 100 + i)));
  ASSERT_TRUE(s->insert(sample_entry("newer", 100)));  // 21st: its texts go at once
  std::string doc = *write_history_entry(sample_entry("newer", 100));
  doc.replace(doc.find("\"pasted\""), 8, "\"sent_to_the_moon\"");
  poke("newer", doc);

  velto_base::logging::CaptureSink sink;
  // The next inserts push e1, then e2 behind the newer record; the bound walks past it.
  ASSERT_TRUE(s->insert(sample_entry("e21", 121)));
  ASSERT_TRUE(s->insert(sample_entry("e22", 122)));
  EXPECT_FALSE((*s->get("e1"))->raw_text);
  EXPECT_FALSE((*s->get("e2"))->raw_text);
  EXPECT_EQ((*s->get("e3"))->raw_text, "raw");

  auto listed = s->recent(23);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 22u);
  EXPECT_EQ(listed->back().trace.trace_id, "e1");
  // A short listing still finds the newest readable dictation.
  ASSERT_TRUE(s->insert(sample_entry("newer", 200)));
  poke("newer", doc);
  EXPECT_EQ(trace_ids(*s->recent(1)), (std::vector<std::string>{"e22"}));
  EXPECT_EQ(s->usage_samples()->size(), 22u);
  EXPECT_TRUE(s->scrub_expired_history_texts(1, 500 + kDayMs));
  EXPECT_FALSE(s->get("newer"));
  EXPECT_EQ(query("SELECT value FROM history_records WHERE trace_id = CAST('newer' AS BLOB)"), doc + "\n");
  EXPECT_EQ(sink.find("a history record this build cannot read was passed over").size(), 1u);
}

// SQLite's hook for the system calls it makes: while `full` is set, its writes fail as they do
// on a full disk.
struct FullDisk {
  static inline std::atomic<bool> full{false};
  static inline sqlite3_syscall_ptr real_write = nullptr;
  static inline sqlite3_syscall_ptr real_pwrite = nullptr;
  static inline sqlite3_syscall_ptr real_pwrite64 = nullptr;
  static ssize_t no_room() {
    errno = ENOSPC;
    return -1;
  }
  static ssize_t write(int fd, const void* b, size_t n) {
    if (full) return no_room();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(real_write)(fd, b, n);
  }
  static ssize_t pwrite(int fd, const void* b, size_t n, off_t at) {
    if (full) return no_room();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(real_pwrite)(fd, b, n, at);
  }
  static ssize_t pwrite64(int fd, const void* b, size_t n, off64_t at) {
    if (full) return no_room();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(real_pwrite64)(fd, b, n, at);
  }
  FullDisk() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    real_write = vfs->xGetSystemCall(vfs, "write");
    real_pwrite = vfs->xGetSystemCall(vfs, "pwrite");
    real_pwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
    if (real_write) vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::write));
    if (real_pwrite) vfs->xSetSystemCall(vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::pwrite));
    if (real_pwrite64) vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::pwrite64));
  }
  ~FullDisk() {
    full = false;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    vfs->xSetSystemCall(vfs, nullptr, nullptr);  // every call back to the system's own
  }
};

// A write that finds no room fails as such, with words for the user, and the store goes on
// once there is room again.
TEST_F(DiskFixture, AWriteWithoutRoomSaysSoInWords) {
  FullDisk disk;
  auto s = open();
  ASSERT_TRUE(s->insert(sample_entry("a", 10)));
  FullDisk::full = true;
  auto inserted = s->insert(sample_entry("b", 20, std::string(100'000, 'x')));
  FullDisk::full = false;
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().cause, StoreFailureCause::DiskFull) << inserted.error().text();
  EXPECT_EQ(inserted.error().in_words(), "the disk is full");
  EXPECT_EQ(trace_ids(*s->recent(5)), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(s->insert(sample_entry("b", 20)));
}

TEST_F(DiskFixture, TheFileCarriesItsLayoutVersion) {
  // A file from before versions holds the same tables: it is taken as the first layout.
  exec("CREATE TABLE history_records(trace_id BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
       "CREATE TABLE history_time_index(stamp BLOB NOT NULL, trace_id BLOB NOT NULL,"
       " PRIMARY KEY(stamp, trace_id)) WITHOUT ROWID;");
  EXPECT_EQ(query("PRAGMA user_version"), "0\n");
  auto s = open();
  EXPECT_FALSE(s->write_refusal());
  ASSERT_TRUE(s->insert(sample_entry("a", 10)));
  EXPECT_EQ(query("PRAGMA user_version"), "1\n");
}

// A newer build's file: read when its tables read, never written, and no table of ours is
// created in it.
TEST_F(DiskFixture, ANewerFileIsOnlyRead) {
  const std::string entry = *write_history_entry(sample_entry("old", 100));
  exec("CREATE TABLE history_records(trace_id BLOB PRIMARY KEY, value BLOB NOT NULL, device TEXT NOT NULL)"
       " WITHOUT ROWID;"
       "CREATE TABLE history_time_index(stamp BLOB NOT NULL, trace_id BLOB NOT NULL,"
       " PRIMARY KEY(stamp, trace_id)) WITHOUT ROWID;"
       "INSERT INTO history_records VALUES (CAST('old' AS BLOB), CAST('" + entry + "' AS BLOB), 'laptop');"
       "INSERT INTO history_time_index VALUES (X'0000000000000064', CAST('old' AS BLOB));"
       "PRAGMA user_version=2;");
  const std::string schema_before = query("SELECT name, sql FROM sqlite_master ORDER BY name");
  {
    velto_base::logging::CaptureSink sink;
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_TRUE(sink.contains("the history file is from a newer build; it is read but never written this session"));
    EXPECT_EQ(s->write_refusal(), "the history file belongs to a newer version of Velto");
    EXPECT_EQ(trace_ids(*s->recent(5)), (std::vector<std::string>{"old"}));
    EXPECT_EQ(s->usage_samples()->size(), 1u);
    auto inserted = s->insert(sample_entry("new", 200));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().cause, StoreFailureCause::NewerFile);
    EXPECT_EQ(inserted.error().text(),
              "trace store operation failed: the history file was written by a newer version of Velto (history "
              "layout v2; this build writes v1), so this build only reads it");
    EXPECT_FALSE(s->bound_texts_to_recent());
    EXPECT_FALSE(s->scrub_expired_history_texts(1, 10 * kDayMs));
  }
  EXPECT_EQ(query("SELECT name, sql FROM sqlite_master ORDER BY name"), schema_before);
  EXPECT_EQ(query("PRAGMA user_version"), "2\n");
  EXPECT_EQ(query("SELECT count(*) FROM history_records"), "1\n");

  // Tables this build cannot read: the open fails, and nothing is created in the file.
  std::filesystem::remove(path);
  exec("CREATE TABLE dictations(id BLOB PRIMARY KEY, body BLOB NOT NULL) WITHOUT ROWID; PRAGMA user_version=3;");
  auto refused = open_trace_store(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause, StoreFailureCause::NewerFile);
  EXPECT_NE(refused.error().text().find("newer version of Velto (history layout v3) whose tables this build cannot read"),
            std::string::npos)
      << refused.error().text();
  EXPECT_EQ(query("SELECT name FROM sqlite_master"), "dictations\n");
}

}  // namespace
}  // namespace velto_core::history
