// Transcript rows in the store: listing order, key order at the number edges, the seq counter,
// the batch protocol's conflicts, and writers that run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::action_item;
using testing::meeting;
using testing::raw_exec;
using testing::speaker_span;
using testing::ulid;
using testing::utterance;

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

class TranscriptStore : public testing::StoreFixture {
 protected:
  void SetUp() override {
    add_meeting(meeting(id_, 1));
    add_meeting(meeting(neighbour_, 1));
  }
  std::vector<std::uint64_t> stored_seqs() {
    std::vector<std::uint64_t> out;
    const auto rows = *db().list_utterances(id_);
    for (const auto& u : rows) out.push_back(u.id.seq);
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::string id_ = ulid(100);
  const std::string neighbour_ = ulid(101);  // shares all but its last character
};

TEST_F(TranscriptStore, ListsInTranscriptOrderAndKeepsMeetingsApart) {
  ASSERT_TRUE(db().put_utterances({utterance(id_, 3, 0, 500, MeetingTrack::System), utterance(id_, 1, 0, 500, MeetingTrack::System),
                                   utterance(id_, 2, 0, 500, MeetingTrack::Microphone), utterance(id_, 4, 0, 100),
                                   utterance(neighbour_, 1, 0, 0)}));
  std::vector<std::uint64_t> order;
  const auto rows = *db().list_utterances(id_);
  for (const auto& u : rows) order.push_back(u.id.seq);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 2, 1, 3}));
  EXPECT_EQ(db().list_utterances(neighbour_)->size(), 1u);
  EXPECT_TRUE(db().list_utterances(ulid(999))->empty());
  // A row put again under its key replaces the stored one.
  auto changed = utterance(id_, 4, 1, 100);
  changed.text = "changed";
  ASSERT_TRUE(db().put_utterances({changed}));
  EXPECT_EQ(db().list_utterances(id_)->front().text, "changed");
}

// The transcript as views holds what list_utterances lists, in its order: rows out of time
// order, a stored row whose id is not its key, texts with escapes and of every size, a row
// that does not read.
TEST_F(TranscriptStore, ViewsListTheSameTranscript) {
  auto escaped = utterance(id_, 5, 0, 50);
  escaped.text = "\"quoted\"\n\u00e9t\u00e9 \x01";
  escaped.raw_text = std::string(40'000, 'x');  // larger than a block of the view's buffers
  escaped.attribution = Attribution::corrected("Ana", true);
  auto long_one = utterance(id_, 6, 0, 60);
  long_one.text = std::string(70'000, 'y');
  auto moved = utterance(id_, 8, 0, 10);
  moved.id.seq = 2;  // stored under 8, names 2: the later of the two wins
  moved.text = "stored under another key";
  ASSERT_TRUE(db().put_utterances({utterance(id_, 3, 0, 500, MeetingTrack::System), utterance(id_, 1, 0, 500, MeetingTrack::System),
                                   utterance(id_, 2, 0, 500, MeetingTrack::Microphone), utterance(id_, 4, 0, 100), escaped,
                                   long_one, utterance(id_, 7, 0, 70), utterance(neighbour_, 1, 0, 0)}));
  raw_exec(file(), "INSERT INTO utterances(meeting_id, seq, value) VALUES (CAST('" + id_ + "' AS BLOB), x'0000000000000008', CAST('" +
                       serialize_utterance(moved) + "' AS BLOB))");
  raw_exec(file(), "UPDATE utterances SET value = CAST('?' AS BLOB) WHERE seq = x'0000000000000007'");
  const auto listed = db().list_utterances(id_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 6u);
  auto view = db().read_transcript(id_);
  ASSERT_TRUE(view);
  const TranscriptView kept = std::move(*view);  // views survive a move
  EXPECT_EQ(kept.owned(), *listed);
  // The row that does not read is left out and named, so the page can say a line is missing.
  EXPECT_EQ(kept.unreadable(), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(db().read_transcript(ulid(999))->empty());
  // A store without a reader of its own answers from its listing.
  EXPECT_EQ(TranscriptView::of(*listed).owned(), *listed);
}

TEST_F(TranscriptStore, NumbersKeepTheirOrderAtTheEdges) {
  const std::uint64_t seqs[] = {kTop, std::uint64_t{1} << 63, 0, 1, (std::uint64_t{1} << 63) - 1};
  std::vector<ActionItem> items;
  for (const auto s : seqs) items.push_back(action_item(id_, s));
  ASSERT_TRUE(db().put_action_items(items));
  std::vector<std::uint64_t> listed;
  const auto stored = *db().list_action_items(id_);
  for (const auto& a : stored) listed.push_back(a.seq);
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{0, 1, (std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63, kTop}));
  // The highest seq has no successor for a new item.
  EXPECT_FALSE(db().add_action_item_row(id_, "more"));
}

TEST_F(TranscriptStore, TheCounterStartsAboveEverySeqInUse) {
  auto empty = db().begin_utterance_batch(id_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->next_seq->load(), 1u);
  ASSERT_TRUE(db().put_utterances({utterance(id_, 5), utterance(id_, 9)}));
  auto r = speaker_span(id_, 12, 1);
  r.parts = {{{id_, 3}, {0, 1}, {0, 1}}};
  auto batch = db().begin_utterance_batch(id_);
  ASSERT_TRUE(db().put_utterance_batch(*batch, {r}));
  EXPECT_EQ(db().begin_utterance_batch(id_)->next_seq->load(), 13u);
  // A row that cannot be read keeps its number out of reach.
  raw_exec(file(), "UPDATE utterances SET value = CAST('?' AS BLOB)");
  ASSERT_TRUE(db().put_utterances({utterance(id_, 40)}));
  raw_exec(file(), "UPDATE utterances SET value = CAST('?' AS BLOB) WHERE seq = x'0000000000000028'");
  EXPECT_EQ(db().begin_utterance_batch(id_)->next_seq->load(), 41u);
  EXPECT_TRUE(db().list_utterances(id_)->empty());
  auto top = seq_counter_from_rows(id_, {utterance(id_, kTop)}, {});
  EXPECT_EQ(top.second->load(), 1u);
}

TEST_F(TranscriptStore, BatchWritesChangesDropsAndNewRows) {
  ASSERT_TRUE(db().put_utterances({utterance(id_, 1), utterance(id_, 2), utterance(id_, 3)}));
  auto batch = *db().begin_utterance_batch(id_);
  batch.utterances[0].revision = 1;
  batch.utterances[0].text = "rewritten";
  batch.utterances.erase(batch.utterances.begin() + 1);  // seq 2 merged away
  auto added = utterance(id_, batch.take_seq());
  batch.utterances.push_back(added);
  ASSERT_TRUE(db().put_utterance_batch(batch, {speaker_span(id_, 1, 1)}));
  EXPECT_EQ(stored_seqs(), (std::vector<std::uint64_t>{1, 3, 4}));
  EXPECT_EQ(db().list_utterances(id_)->front().text, "rewritten");
  EXPECT_EQ(db().list_revisions(id_)->size(), 1u);
}

TEST_F(TranscriptStore, AChangedRowIsWrittenEvenWithoutNewRevisions) {
  ASSERT_TRUE(db().put_utterances({utterance(id_, 1)}));
  auto batch = *db().begin_utterance_batch(id_);
  batch.utterances[0].revision = 1;
  batch.utterances[0].text = "edited";
  ASSERT_TRUE(db().put_utterance_batch(batch, {}));
  EXPECT_EQ(db().list_utterances(id_)->front().text, "edited");
  // The write was checked like any other: the same batch again finds its row moved.
  auto again = db().put_utterance_batch(batch, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, MeetingStoreError::Kind::Moved);
}

TEST_F(TranscriptStore, RowsMovedByAnotherWriterRefuseTheBatch) {
  struct Case {
    const char* name;
    std::function<void(UtteranceBatch&)> edit;     // this writer's change
    std::function<void(MeetingDatabase&)> other;  // another writer between begin and put
    std::vector<std::uint64_t> moved;             // empty: the batch goes through
  };
  auto change = [](std::uint64_t seq) {
    return [seq](UtteranceBatch& b) {
      for (auto& u : b.utterances) {
        if (u.id.seq == seq) ++u.revision;
      }
    };
  };
  auto drop = [](std::uint64_t seq) {
    return [seq](UtteranceBatch& b) { std::erase_if(b.utterances, [&](const Utterance& u) { return u.id.seq == seq; }); };
  };
  const std::string id = id_;
  auto rerevise = [id](std::uint64_t seq) {
    return [id, seq](MeetingDatabase& d) { ASSERT_TRUE(d.put_utterances({utterance(id, seq, 5)})); };
  };
  auto remove = [id](std::uint64_t seq) {
    return [id, seq](MeetingDatabase& d) {
      auto b = *d.begin_utterance_batch(id);
      std::erase_if(b.utterances, [&](const Utterance& u) { return u.id.seq == seq; });
      ASSERT_TRUE(d.put_utterance_batch(b, {}));
    };
  };
  const Case cases[] = {
      {"changed a row the other re-revised", change(7), rerevise(7), {7}},
      {"dropped a row the other re-revised", drop(7), rerevise(7), {7}},
      {"left the other's row alone", change(4), rerevise(7), {}},
      {"held a removed row unchanged", change(7), remove(4), {}},
      {"changed a removed row", change(4), remove(4), {4}},
      {"dropped a removed row", drop(4), remove(4), {4}},
      {"added a seq the other stored", [&](UtteranceBatch& b) { b.utterances.push_back(utterance(id, 20)); },
       [id](MeetingDatabase& d) { ASSERT_TRUE(d.put_utterances({utterance(id, 20)})); }, {20}},
      {"two moved, listed once and ascending",
       [&](UtteranceBatch& b) {
         change(7)(b);
         drop(4)(b);
         b.utterances.push_back(utterance(id, 7, 9));
       },
       [&](MeetingDatabase& d) {
         rerevise(7)(d);
         rerevise(4)(d);
       },
       {4, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().delete_meeting(id_));
    add_meeting(meeting(id_, 1));
    ASSERT_TRUE(db().put_utterances({utterance(id_, 4), utterance(id_, 7), utterance(id_, 8)}));
    auto batch = *db().begin_utterance_batch(id_);
    c.edit(batch);
    c.other(db());
    const auto before = *db().list_utterances(id_);
    auto r = db().put_utterance_batch(batch, {speaker_span(id_, 8, 1)});
    if (c.moved.empty()) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rows, c.moved);
    EXPECT_EQ(*db().list_utterances(id_), before);
    EXPECT_TRUE(db().list_revisions(id_)->empty());
  }
  auto moved = MeetingStoreError::moved(id_, {3, 7});
  EXPECT_EQ(moved.text(), "meeting " + id_ + " moved under this writer: rows [3, 7]");
}

TEST_F(TranscriptStore, WritersWaitForEachOtherAndTwoHandlesShareTheFile) {
  auto other = open_meeting_database(folder());
  ASSERT_TRUE(other) << other.error().text();
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  auto writer = [&](MeetingDatabase& d, std::uint64_t base) {
    for (int i = 0; i < kRounds; ++i) {
      if (!d.put_utterances({utterance(id_, base + static_cast<std::uint64_t>(i))})) ++failures;
      if (!d.add_action_item_row(id_, "item")) ++failures;
    }
  };
  std::thread a(writer, std::ref(db()), 1000);
  std::thread b(writer, std::ref(db()), 2000);
  std::thread c(writer, std::ref(**other), 3000);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db().list_utterances(id_)->size(), 3u * kRounds);
  // Every add found the number after the last one, across both handles.
  auto items = *db().list_action_items(id_);
  ASSERT_EQ(items.size(), 3u * kRounds);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].seq, i + 1);
}

}  // namespace
}  // namespace velto_core::meeting::store
