#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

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
  EXPECT_FALSE(s->recent(10));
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
  EXPECT_FALSE(s->recent(10));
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

}  // namespace
}  // namespace velto_core::history
