/*
 * Checks how history entries are written as JSON and read back, and how the disk and memory stores
 * order, replace, expire and bound them. Small builders make entries whose trace values are fixed,
 * so the expected samples can be written out as numbers. The disk tests close and reopen one file,
 * or change it through a second SQLite connection, to see what the store reads back. Typed tests
 * run the same body on both stores; where the two differ, a separate test states the difference.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_core::history {
namespace {

// The 120 ms and 3 words set here come back in the expected values of the usage sample test.
trace::DictationTrace make_trace(std::string id, trace::DictationOutcome outcome = trace::DictationOutcome::Pasted) {
  trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "test";
  t.machine.os = "linux";
  t.engine = {"unknown", "unknown", "unknown"};
  t.outcome = outcome;
  t.timings_ms.e2e = 120;
  t.words_dictated = 3;
  return t;
}

// Both texts are present by default, so the retention tests have something to clear; passing
// std::nullopt makes an entry that is already cleared.
HistoryEntry entry(std::string id, std::uint64_t at, std::optional<std::string> raw = "raw",
                   std::optional<std::string> cleaned = "clean",
                   trace::DictationOutcome outcome = trace::DictationOutcome::Pasted) {
  return HistoryEntry{make_trace(std::move(id), outcome), std::move(raw), std::move(cleaned), at};
}

TEST(HistoryEntryJson, WritesNullTextsInOrderAndReadsBothForms) {
  HistoryEntry e = entry("a", 7, std::nullopt, std::nullopt);
  auto doc = write_history_entry(e);
  ASSERT_TRUE(doc) << doc.error();
  auto trace_json = trace::serialize_dictation_trace(e.trace);
  ASSERT_TRUE(trace_json);
  // The whole document is compared, so member order and the explicit nulls are part of the format.
  EXPECT_EQ(*doc, "{\"trace\":" + *trace_json + ",\"raw_text\":null,\"cleaned_text\":null,\"inserted_at_unix_ms\":7}");

  auto back = read_history_entry(*doc);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, e);

  // Texts may be missing, members come in any order, unknown members are skipped.
  auto loose = read_history_entry("{\"extra\":[1,{}],\"inserted_at_unix_ms\":18446744073709551615,\"trace\":" +
                                  *trace_json + "}");
  // The stamp in this document is 2^64 - 1, which a reader going through a signed or floating
  // point number would not return exactly.
  ASSERT_TRUE(loose) << loose.error().text();
  EXPECT_FALSE(loose->raw_text);
  EXPECT_EQ(loose->inserted_at_unix_ms, UINT64_MAX);

  // The array form goes by position: trace, raw text, cleaned text, stamp.
  auto arr = read_history_entry("[" + *trace_json + ",\"r\",null,0]");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->raw_text, "r");

  // Covers quotes, a newline, a control byte and a backslash, plus an empty cleaned text that must
  // not turn into null. The space after \x01 ends the hex escape; without it the letters "bac"
  // would be read as more hex digits.
  HistoryEntry odd = entry("q", 1, "say \"hi\"\n\x01 back\\slash", "");
  auto odd_back = read_history_entry(*write_history_entry(odd));
  ASSERT_TRUE(odd_back);
  EXPECT_EQ(*odd_back, odd);
}

// In order: a repeated member, a missing stamp, a negative stamp, a fractional stamp, an array one
// element short, an array one element long, and text after the document.
TEST(HistoryEntryJson, RefusesMalformedDocuments) {
  const std::string t = *trace::serialize_dictation_trace(make_trace("a"));
  for (const std::string& bad : {
           "{\"trace\":" + t + ",\"raw_text\":\"x\",\"raw_text\":\"y\",\"inserted_at_unix_ms\":1}",
           "{\"trace\":" + t + "}",
           "{\"trace\":" + t + ",\"inserted_at_unix_ms\":-1}",
           "{\"trace\":" + t + ",\"inserted_at_unix_ms\":1.5}",
           "[" + t + ",null,null]",
           "[" + t + ",null,null,1,2]",
           "{\"trace\":" + t + ",\"inserted_at_unix_ms\":1} x",
       }) {
    EXPECT_FALSE(read_history_entry(bad)) << bad;
  }
}

// The "data" directory does not exist yet when a test starts, so opening the store has to create
// it. The path stays the same within a test, which lets a test drop the store and open the same
// file again.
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
    // Replaces the row in history_records and nothing else, so whatever the store keeps elsewhere
    // for this id still describes the former value.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO history_records(trace_id, value) VALUES (?1, ?2)", -1, &st, nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit size lets a value contain
    // zero bytes.
    sqlite3_bind_blob(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

std::vector<std::string> ids(const std::vector<HistoryEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.trace.trace_id);
  return out;
}

TEST_F(DiskFixture, FileIsPrivateAndListsNewestFirstByStampThenId) {
  auto s = open();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: owner access alone for the file
  // and its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A stamp above 2^63 must still sort as the largest number.
  for (auto [id, at] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"b", 5}, {"a", 9}, {"c", 9}, {"big", (1ull << 63) + 5}, {"d", 256}}) {
    ASSERT_TRUE(s->insert(entry(id, at)));
  }
  // "c" and "a" share stamp 9, and the greater id comes first. 256 beside 9 would show up a stamp
  // compared as decimal text or by its lowest byte first.
  EXPECT_EQ(ids(*s->recent(10)), (std::vector<std::string>{"big", "d", "c", "a", "b"}));
  EXPECT_EQ(ids(*s->recent(2)), (std::vector<std::string>{"big", "d"}));
  EXPECT_TRUE(s->recent(0)->empty());
  EXPECT_EQ(**s->oldest_inserted_at(), 5u);
  EXPECT_EQ((*s->get("a"))->inserted_at_unix_ms, 9u);
  // An unknown id is no error: the call succeeds and holds an empty optional.
  EXPECT_FALSE(*s->get("zz"));
}

TEST_F(DiskFixture, ReinsertMovesTheDictationAndAnUnreadableValueLeavesNoSecondListing) {
  auto s = open();
  ASSERT_TRUE(s->insert(entry("a", 10)));
  ASSERT_TRUE(s->insert(entry("b", 20)));
  ASSERT_TRUE(s->insert(entry("a", 30, "new")));
  // "a" moved from stamp 10 to 30 and is listed once, ahead of "b" at 20.
  EXPECT_EQ(ids(*s->recent(10)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*s->get("a"))->raw_text, "new");

  // A damaged value: the replacement must not leave the old index key behind.
  s.reset();
  poke("b", "not json");
  s = open();
  auto broken = s->get("b");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("could not (de)serialize a history record: "));
  // One unreadable record fails the whole listing instead of being left out of it.
  EXPECT_FALSE(s->recent(10));
  ASSERT_TRUE(s->insert(entry("b", 40)));
  // Had the key for stamp 20 survived, "b" would be listed a second time behind "a".
  EXPECT_EQ(ids(*s->recent(10)), (std::vector<std::string>{"b", "a"}));
}

// A listing does not decode an unchanged document again, but one changed behind the store's
// back (another connection, a damaged file) is read afresh.
TEST_F(DiskFixture, AListingReadsAChangedDocumentAfresh) {
  auto s = open();
  ASSERT_TRUE(s->insert(entry("a", 10, "first")));
  ASSERT_TRUE(s->insert(entry("b", 20)));
  // These listings come before the change so that the store has already decoded both documents
  // once.
  ASSERT_EQ(ids(*s->recent(10)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ((*s->recent(10))[1].raw_text, "first");

  // The stamp stays 10, so "a" keeps its place at index 1 and nothing but the document differs.
  poke("a", *write_history_entry(entry("a", 10, "second")));
  auto listed = s->recent(10);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[1].raw_text, "second");
  EXPECT_EQ((*listed)[0], **s->get("b"));

  poke("a", "not json");
  EXPECT_FALSE(s->recent(10));
  // Stamp 30 puts "a" above "b" at 20, which is why a listing of one entry must show the new text.
  ASSERT_TRUE(s->insert(entry("a", 30, "third")));
  EXPECT_EQ((*s->recent(1))[0].raw_text, "third");
}

TEST_F(DiskFixture, ClockIsStrictlyIncreasingSeededFromTheFileAndRefusesToOverflow) {
  // 10,000,000 ms is close to three hours ahead, so the system clock cannot reach the stored stamp
  // while the test runs. A next stamp of exactly future + 1 then proves that it came from the
  // file.
  const std::uint64_t future = system_unix_ms() + 10'000'000;
  {
    auto s = open();
    auto first = *s->next_trace_timestamp();
    auto second = *s->next_trace_timestamp();
    EXPECT_GT(second, first);
    ASSERT_TRUE(s->insert(entry("f", future)));
  }
  auto s = open();
  EXPECT_EQ(*s->next_trace_timestamp(), future + 1);
  // One more than this stamp would wrap round to 0 and sort as the oldest entry, so the clock has
  // to report an error.
  s->set_last_stamp_for_test(UINT64_MAX);
  auto over = s->next_trace_timestamp();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            "trace store operation failed: trace store clock overflowed (u64::MAX milliseconds since the epoch)");
  // history_entry_new falls back to the process-wide stamp.
  auto e = history_entry_new(*s, make_trace("x"), std::nullopt, std::nullopt);
  EXPECT_GT(e.inserted_at_unix_ms, 0u);
}

// SQLite may accept such a file on opening and notice its content at the first read, so the store
// must read it before it reports success.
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

// Both stores behave alike where the rules say so.
template <class S>
struct StoreBoth : ::testing::Test {
  velto_base::testing::TempDir dir;
  // The branch is chosen at compile time, and both kinds come back as the common TraceStore
  // interface. Each call on the disk kind opens the same file in this test's own directory.
  std::shared_ptr<TraceStore> make() {
    if constexpr (std::is_same_v<S, DiskTraceStore>) {
      return *open_trace_store(dir.path() / "history.redb");
    } else {
      return std::make_shared<MemoryTraceStore>();
    }
  }
};
using StoreKinds = ::testing::Types<DiskTraceStore, MemoryTraceStore>;
TYPED_TEST_SUITE(StoreBoth, StoreKinds);

// The cut-off is the current time minus the days: 86,400,005 - 86,400,000 = 5, so stamp 5 is
// cleared and stamp 6 is kept.
TYPED_TEST(StoreBoth, AgeRuleClearsTextsAtOrBeforeTheCutoffOnce) {
  auto s = this->make();
  ASSERT_TRUE(s->insert(entry("five", 5)));
  ASSERT_TRUE(s->insert(entry("six", 6)));
  ASSERT_TRUE(s->insert(entry("zero", 0)));
  // Zero days clears nothing, although a cut-off equal to the current time would cover all three
  // entries.
  EXPECT_EQ(*s->scrub_expired_history_texts(0, 86'400'005), 0u);
  // Thirty days before 1000 ms would lie below zero; the cut-off stops at 0 and still takes in the
  // entry stamped 0.
  EXPECT_EQ(*s->scrub_expired_history_texts(30, 1000), 1u);  // cut-off 0
  EXPECT_EQ(*s->scrub_expired_history_texts(1, 86'400'005), 1u);
  // The count covers newly cleared entries, so a repeated run reports 0.
  EXPECT_EQ(*s->scrub_expired_history_texts(1, 86'400'005), 0u);
  EXPECT_FALSE((*s->get("five"))->raw_text);
  EXPECT_EQ((*s->get("six"))->raw_text, "raw");
  // A cleared entry is still listed, with its trace and stamp.
  EXPECT_EQ(s->recent(10)->size(), 3u);
}

TYPED_TEST(StoreBoth, OnlyTheTwentyNewestKeepTheirTexts) {
  auto s = this->make();
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(s->insert(entry("e" + std::to_string(i), 100 + i)));
  auto all = *s->recent(100);
  ASSERT_EQ(all.size(), 25u);
  // Stamps run from 100 to 124, so indexes 0 to 19 are "e24" down to "e5" and the five older
  // entries have lost their texts.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].raw_text.has_value(), i < 20) << i;
  // Inserting already applied the bound, which leaves nothing to clear here.
  EXPECT_EQ(*s->bound_texts_to_recent(), 0u);
}

TYPED_TEST(StoreBoth, UsageSamplesCountDeliveredDictationsOldestFirst) {
  auto s = this->make();
  auto with_cleanup = entry("c", 30);
  with_cleanup.trace.outcome = trace::DictationOutcome::ClipboardFallback;
  with_cleanup.trace.timings_ms.cleanup = 400;
  with_cleanup.trace.cost.attempts.push_back({"openai", "m", true, 1, 1, 0.0, 5});
  auto cleanup_no_attempt = entry("a", 10);
  // A cleanup time without a recorded attempt is not reported: the sample for stamp 10 has no
  // cleanup value.
  cleanup_no_attempt.trace.timings_ms.cleanup = 99;
  ASSERT_TRUE(s->insert(with_cleanup));
  ASSERT_TRUE(s->insert(entry("f", 20, "r", "c", trace::DictationOutcome::Failed)));
  ASSERT_TRUE(s->insert(cleanup_no_attempt));
  auto samples = *s->usage_samples();
  // The failed dictation at stamp 20 is left out, while the clipboard fallback counts as
  // delivered.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (UsageSample{120, std::nullopt, 10, 3}));
  EXPECT_EQ(samples[1], (UsageSample{120, 400, 30, 3}));
  EXPECT_EQ(**s->oldest_inserted_at(), 10u);
}

TEST(MemoryStore, ReplacesInPlaceAndSortsStablyNewestFirst) {
  MemoryTraceStore s;
  ASSERT_TRUE(s.insert(entry("x", 5)));
  ASSERT_TRUE(s.insert(entry("y", 9)));
  ASSERT_TRUE(s.insert(entry("z", 7)));
  ASSERT_TRUE(s.insert(entry("t1", 3)));
  ASSERT_TRUE(s.insert(entry("t2", 3)));
  ASSERT_TRUE(s.insert(entry("x", 5, "second")));
  EXPECT_EQ(ids(*s.recent(3)), (std::vector<std::string>{"y", "z", "x"}));
  // "t1" and "t2" share stamp 3 and stay in insertion order, whereas the disk store lists the
  // greater id first. Replacing "x" changes its text and adds no sixth entry.
  EXPECT_EQ(ids(*s.recent(10)), (std::vector<std::string>{"y", "z", "x", "t1", "t2"}));
  EXPECT_EQ((*s.get("x"))->raw_text, "second");
  EXPECT_EQ(**s.oldest_inserted_at(), 3u);
  EXPECT_TRUE(s.recent(0)->empty());
}

TEST(Retention, DiskStopsAtTheFirstClearedEntryWhileMemoryExaminesAll) {
  velto_base::testing::TempDir dir;
  auto disk = *open_trace_store(dir.path() / "history.redb");
  MemoryTraceStore mem;
  // 20 newest with text, then a cleared one, then an older one that still holds text.
  std::vector<HistoryEntry> es;
  es.push_back(entry("old", 1));
  es.push_back(entry("cleared", 2, std::nullopt, std::nullopt));
  for (int i = 0; i < 20; ++i) es.push_back(entry("n" + std::to_string(i), 10 + i));
  // Inserting runs the bound each time, so load the history as it would have grown oldest first.
  for (const auto& e : es) {
    ASSERT_TRUE(disk->insert(e));
    ASSERT_TRUE(mem.insert(e));
  }
  // The disk bound already cleared "old" as it fell out of the newest 20; put its text back by
  // replacing the record with the same stamp, which runs the bound again and stops at "cleared".
  ASSERT_TRUE(disk->insert(entry("old", 1)));
  EXPECT_EQ(*disk->bound_texts_to_recent(), 0u);
  // Going from the newest, the twenty "n" entries keep their texts, then "cleared" has none and
  // ends the walk before "old" is reached.
  EXPECT_EQ((*disk->get("old"))->raw_text, "raw");
  std::vector<HistoryEntry> list = es;
  // The list runs oldest first, yet the newest twenty are found by stamp. "old" is the one entry
  // beyond them that still has text, hence the count of 1, and it keeps its place at index 0.
  EXPECT_EQ(strip_texts_beyond_recent(list), 1u);
  EXPECT_FALSE(list[0].raw_text);
}

}  // namespace
}  // namespace velto_core::history
