#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/history_test_support.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_core::history {
namespace {

// Both stores behave alike where the rules say so.
template <class S>
struct StoreBoth : ::testing::Test {
  velto_base::testing::TempDir dir;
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

TYPED_TEST(StoreBoth, AgeRuleClearsTextsAtOrBeforeTheCutoffOnce) {
  auto s = this->make();
  ASSERT_TRUE(s->insert(sample_entry("five", 5)));
  ASSERT_TRUE(s->insert(sample_entry("six", 6)));
  ASSERT_TRUE(s->insert(sample_entry("zero", 0)));
  EXPECT_EQ(*s->scrub_expired_history_texts(0, 86'400'005), 0u);
  EXPECT_EQ(*s->scrub_expired_history_texts(30, 1000), 1u);  // cut-off 0
  EXPECT_EQ(*s->scrub_expired_history_texts(1, 86'400'005), 1u);
  EXPECT_EQ(*s->scrub_expired_history_texts(1, 86'400'005), 0u);
  EXPECT_FALSE((*s->get("five"))->raw_text);
  EXPECT_EQ((*s->get("six"))->raw_text, "raw");
  // A cleared entry is still listed, with its trace and stamp.
  EXPECT_EQ(s->recent(10)->size(), 3u);
}

TYPED_TEST(StoreBoth, OnlyTheTwentyNewestKeepTheirTexts) {
  auto s = this->make();
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(s->insert(sample_entry("e" + std::to_string(i), 100 + i)));
  auto all = *s->recent(100);
  ASSERT_EQ(all.size(), 25u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].raw_text.has_value(), i < 20) << i;
  EXPECT_EQ(*s->bound_texts_to_recent(), 0u);
}

TYPED_TEST(StoreBoth, UsageSamplesCountDeliveredDictationsOldestFirst) {
  auto s = this->make();
  auto with_cleanup = sample_entry("c", 30);
  with_cleanup.trace.outcome = trace::DictationOutcome::ClipboardFallback;
  with_cleanup.trace.timings_ms.cleanup = 400;
  with_cleanup.trace.cost.attempts.push_back({"openai", "m", true, 1, 1, 0.0, 5});
  auto cleanup_no_attempt = sample_entry("a", 10);
  cleanup_no_attempt.trace.timings_ms.cleanup = 99;
  ASSERT_TRUE(s->insert(with_cleanup));
  ASSERT_TRUE(s->insert(sample_entry("f", 20, "r", "c", trace::DictationOutcome::Failed)));
  ASSERT_TRUE(s->insert(cleanup_no_attempt));
  auto samples = *s->usage_samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (UsageSample{120, std::nullopt, 10, 3}));
  EXPECT_EQ(samples[1], (UsageSample{120, 400, 30, 3}));
  EXPECT_EQ(**s->oldest_inserted_at(), 10u);
}

TEST(Retention, DiskStopsAtTheFirstClearedEntryWhileMemoryExaminesAll) {
  velto_base::testing::TempDir dir;
  auto disk = *open_trace_store(dir.path() / "history.redb");
  MemoryTraceStore mem;
  // 20 newest with text, then a cleared one, then an older one that still holds text.
  std::vector<HistoryEntry> es;
  es.push_back(sample_entry("old", 1));
  es.push_back(sample_entry("cleared", 2, std::nullopt, std::nullopt));
  for (int i = 0; i < 20; ++i) es.push_back(sample_entry("n" + std::to_string(i), 10 + i));
  // Inserting runs the bound each time, so load the history as it would have grown oldest first.
  for (const auto& e : es) {
    ASSERT_TRUE(disk->insert(e));
    ASSERT_TRUE(mem.insert(e));
  }
  // The disk bound already cleared "old" as it fell out of the newest 20; put its text back by
  // replacing the record with the same stamp, which runs the bound again and stops at "cleared".
  ASSERT_TRUE(disk->insert(sample_entry("old", 1)));
  EXPECT_EQ(*disk->bound_texts_to_recent(), 0u);
  EXPECT_EQ((*disk->get("old"))->raw_text, "raw");
  std::vector<HistoryEntry> list = es;
  EXPECT_EQ(strip_texts_beyond_recent(list), 1u);
  EXPECT_FALSE(list[0].raw_text);
}

}  // namespace
}  // namespace velto_core::history
