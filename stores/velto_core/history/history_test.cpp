/*
 * Pins down the stored JSON form of an entry and the ordering rules of the in-memory store. The
 * JSON tests compare exact output, read it back, and then feed in looser and malformed documents.
 * The store test inserts entries out of stamp order, replaces one and checks the listings.
 */
#include <gtest/gtest.h>

#include "velto_core/history/history_test_support.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_core::history {
namespace {

TEST(HistoryEntryJson, WritesNullTextsInOrderAndReadsBothForms) {
  HistoryEntry e = sample_entry("a", 7, std::nullopt, std::nullopt);
  auto doc = write_history_entry(e);
  ASSERT_TRUE(doc) << doc.error();
  auto trace_json = trace::serialize_dictation_trace(e.trace);
  ASSERT_TRUE(trace_json);
  // An absent text is written as null, not left out, and the comparison is exact, so member order
  // and spacing count too.
  EXPECT_EQ(*doc, "{\"trace\":" + *trace_json + ",\"raw_text\":null,\"cleaned_text\":null,\"inserted_at_unix_ms\":7}");

  auto back = read_history_entry(*doc);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, e);

  // Texts may be missing, members come in any order, unknown members are skipped.
  auto loose = read_history_entry("{\"extra\":[1,{}],\"inserted_at_unix_ms\":18446744073709551615,\"trace\":" +
                                  *trace_json + "}");
  ASSERT_TRUE(loose) << loose.error().text();
  EXPECT_FALSE(loose->raw_text);
  // The largest 64-bit stamp must survive exactly; going through a double would round it.
  EXPECT_EQ(loose->inserted_at_unix_ms, UINT64_MAX);

  auto arr = read_history_entry("[" + *trace_json + ",\"r\",null,0]");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->raw_text, "r");

  // Quotes, a newline, a control byte and a backslash need escaping, and an empty cleaned text
  // must come back as empty, not absent.
  HistoryEntry odd = sample_entry("q", 1, "say \"hi\"\n\x01 back\\slash", "");
  auto odd_back = read_history_entry(*write_history_entry(odd));
  ASSERT_TRUE(odd_back);
  EXPECT_EQ(*odd_back, odd);
}

TEST(HistoryEntryJson, RefusesMalformedDocuments) {
  const std::string t = *trace::serialize_dictation_trace(sample_trace("a"));
  // In order: a repeated member, a missing stamp, a negative one, a fractional one, arrays of
  // three and five values, and text after the document.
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

TEST(MemoryStore, ReplacesInPlaceAndSortsStablyNewestFirst) {
  MemoryTraceStore s;
  ASSERT_TRUE(s.insert(sample_entry("x", 5)));
  ASSERT_TRUE(s.insert(sample_entry("y", 9)));
  ASSERT_TRUE(s.insert(sample_entry("z", 7)));
  ASSERT_TRUE(s.insert(sample_entry("t1", 3)));
  ASSERT_TRUE(s.insert(sample_entry("t2", 3)));
  // Same id and stamp as the first entry, so this replaces it and the listing stays at five.
  ASSERT_TRUE(s.insert(sample_entry("x", 5, "second")));
  EXPECT_EQ(trace_ids(*s.recent(3)), (std::vector<std::string>{"y", "z", "x"}));
  // t1 and t2 share stamp 3 and keep their insert order.
  EXPECT_EQ(trace_ids(*s.recent(10)), (std::vector<std::string>{"y", "z", "x", "t1", "t2"}));
  EXPECT_EQ((*s.get("x"))->raw_text, "second");
  EXPECT_EQ(**s.oldest_inserted_at(), 3u);
  EXPECT_TRUE(s.recent(0)->empty());
}

}  // namespace
}  // namespace velto_core::history
