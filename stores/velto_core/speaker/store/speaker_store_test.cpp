/*
 * Runs the speaker store against a real database file in a temporary folder, from opening it to
 * refusing a newer schema. Each test gets a fresh store from the fixture, creates people, gives
 * them voices as five-number vectors and then reads back the list, the voiceprints and the
 * correction log. The vectors are chosen so that the similarity of two voices can be worked out by
 * hand. Voiceprint ids and log numbers are counted over the whole store, not per person, so many
 * expected numbers depend on the exact order of the calls before them.
 */
#include "velto_core/speaker/store/speaker_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/store/sqlite_db.hpp"

namespace velto_core::speaker::store {
namespace {

using Vec = std::vector<float>;

// A unit vector along axis i, which must be below 5. Two different axes have similarity 0, so
// voices made from them never refine each other and each one adds a voiceprint.
Vec basis(std::size_t i) {
  Vec v(5, 0.0F);
  v[i] = 1.0F;
  return v;
}

// The limits the tests lean on are the defaults of SpeakerTuning: 4000 ms of clean speech at
// least, 15000 ms for a strong voiceprint and 5 voiceprints per space. Changing a default there
// shifts the edge cases here.
class SpeakerStoreTest : public ::testing::Test {
 protected:
  // The store is opened inside "meetings", which does not exist before this call, so opening must
  // also create the folder. A failed open ends the test here, before anything dereferences the
  // empty optional.
  void SetUp() override {
    auto s = open_speaker_store(dir.path() / "meetings");
    ASSERT_TRUE(s) << speaker_store_error_text(s.error());
    store.emplace(std::move(*s));
  }
  // A refused name is recorded as a failure but the test goes on with an empty id, so later
  // failures in the same test may only be its echo.
  std::string create(std::string_view name, std::uint64_t now = 100) {
    auto id = store->speaker_store_txn_create_person(name, now);
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  // Saves in the one space named "space". Tests that expect a refusal call the store directly,
  // since this helper counts a refusal as a failure.
  RememberOutcome remember(const std::string& person, Vec e, std::uint64_t clean_ms, std::string meeting = "M1",
                           std::uint64_t now = 200) {
    auto r = store->speaker_store_txn_remember_voice({person, std::move(e), "space", std::move(meeting), clean_ms, now}, tuning);
    EXPECT_TRUE(r) << (r ? "" : speaker_store_error_text(r.error()));
    return r.value_or(RememberOutcome{});
  }
  std::vector<CorrectionRow> corrections(std::string_view id) { return store->speaker_store_txn_corrections(id).value(); }

  velto_base::testing::TempDir dir;
  std::optional<SpeakerStore> store;
  SpeakerTuning tuning;
};

TEST_F(SpeakerStoreTest, PeopleLifeCycleOnAFile) {
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "meetings").c_str(), &st), 0);
  // The folder is open to its owner alone and the file is neither readable nor writable by others;
  // voiceprints are personal data.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat((dir.path() / "meetings" / "speakers.redb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // The surrounding blanks must go before the name is stored, as the list shows "Carol" below. By
  // the same trimming a name of blanks and a newline is empty and refused.
  const auto c = create("  Carol  ", 10);
  EXPECT_EQ(c.size(), 26U);
  EXPECT_EQ(store->speaker_store_txn_create_person(" \n ", 11).error(), SpeakerStoreError::name_required());
  const auto b = create("Bob", 20);
  const auto a = create("Ann", 30);
  ASSERT_EQ(store->speaker_store_txn_list()->size(), 3U);
  // Carol was created at 10, before Bob at 20 and Ann at 30, and comes first.
  EXPECT_EQ(store->speaker_store_txn_list()->front().name, "Carol");

  // Bob goes into Carol, then Ann into Bob. Bob is no longer a root, so Ann ends up under Carol as
  // well, and merging Carol with Ann is then a merge of Carol with herself.
  ASSERT_TRUE(store->speaker_store_txn_merge(b, c, 40));
  ASSERT_TRUE(store->speaker_store_txn_merge(a, b, 50));
  EXPECT_EQ(store->speaker_store_txn_merge(c, a, 55).error(), SpeakerStoreError::self_merge(c));
  ASSERT_EQ(store->speaker_store_txn_list()->size(), 1U);
  auto filed = corrections(a);  // the group's rows, all under the root
  ASSERT_EQ(filed.size(), 2U);
  EXPECT_EQ(filed[1], (CorrectionRow{2, 50, CorrectionSource::Human, correction::Merged{a}}));

  // Renaming through a merged id changes the root: the one person listed is Carol, now "Caroline".
  ASSERT_TRUE(store->speaker_store_txn_rename(a, "Caroline", 60));
  EXPECT_EQ(store->speaker_store_txn_list()->front().name, "Caroline");

  remember(b, basis(0), 5000);
  // Only a root can be forgotten. The error names Carol, the root, even though Ann was merged into
  // Bob.
  EXPECT_EQ(store->speaker_store_txn_forget(a, 70).error(), SpeakerStoreError::already_merged(a, c));
  ASSERT_TRUE(store->speaker_store_txn_forget(c, 80));
  EXPECT_TRUE(store->speaker_store_txn_list()->empty());
  EXPECT_TRUE(store->speaker_store_txn_voice_detail(b)->empty());
  EXPECT_TRUE(corrections(a).empty());
  // The two merges took numbers 1 and 2 and the rename took 3, so forgetting gets 4. The earlier
  // rows are gone, yet the numbering does not start again.
  EXPECT_EQ(corrections(c), (std::vector<CorrectionRow>{{4, 80, CorrectionSource::Human, correction::Forgotten{}}}));
  // Forgetting someone who was never there succeeds, so the call can be repeated.
  EXPECT_TRUE(store->speaker_store_txn_forget("nobody", 90));
}

TEST_F(SpeakerStoreTest, RememberVoiceRefinesOrAdds) {
  const auto p = create("Pat");
  // One millisecond below the minimum is refused, and exactly 4000 ms is accepted just after, so
  // the limit is inclusive.
  auto short_by_one = store->speaker_store_txn_remember_voice({p, basis(0), "space", "M1", 3999, 1}, tuning);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(speaker_store_error_text(short_by_one.error()), "clean speech of 3999 ms is below the 4000 ms a voiceprint needs");
  EXPECT_EQ(remember(p, basis(0), 4000), (RememberOutcome{RememberOutcome::Kind::Added, 1}));

  // Similarity exactly 0.85 (17/20) refines; 0.84 (21/25) adds.
  EXPECT_EQ(remember(p, {17, 7, 6, 5, 1}, 4000, "M1"), (RememberOutcome{RememberOutcome::Kind::Refined, 1}));
  // The vector just saved has length 20, since 289+49+36+25+1 is 400, and its first number over
  // that length gives the 0.85.
  auto detail = store->speaker_store_txn_voice_detail(p).value();
  ASSERT_EQ(detail.size(), 1U);
  // Adding counts as the first confirmation and refining as the second, but refining alone does
  // not lift the state above candidate.
  EXPECT_EQ(detail[0].confirmations, 2U);
  EXPECT_EQ(detail[0].state, VoiceprintState::Candidate);
  EXPECT_EQ(detail[0].clean_ms, 4000U);  // same meeting: the larger
  // A refined embedding is brought back to length 1, though the incoming vector had length 20.
  float squares = 0;
  for (const float x : detail[0].embedding) squares += x * x;
  EXPECT_NEAR(squares, 1.0F, 1e-5F);
  remember(p, detail[0].embedding, 5000, "M2");
  EXPECT_EQ(store->speaker_store_txn_voice_detail(p)->at(0).clean_ms, 9000U);  // another meeting: the sum
  const auto q = create("Quinn");
  // Length plays no part in the comparison: {25, 0, 0, 0, 0} points the same way as the first
  // axis, and the next vector has length 25 as well.
  remember(q, {25, 0, 0, 0, 0}, 4000);
  EXPECT_EQ(remember(q, {21, 12, 6, 2, 0}, 4000).kind, RememberOutcome::Kind::Added);

  // Saved for a merged person: stored under the root.
  ASSERT_TRUE(store->speaker_store_txn_merge(q, p, 300));
  // Pat holds voiceprint 1 and Quinn 2 and 3, so the next free id in the store is 4. The merged
  // group has three, which leaves room under the limit of five.
  EXPECT_EQ(remember(q, basis(4), 4000).voiceprint, 4U);
  const auto group = store->speaker_store_txn_voice_detail(q).value();
  for (const auto& v : group) {
    if (v.id == 4) { EXPECT_EQ(v.person, p); }
  }
}

TEST_F(SpeakerStoreTest, FullSpaceGivesWayToTheOldestProvisionalAndLogsIt) {
  const auto p = create("Pat");
  // Fills the space with five unrelated voices. Only the second, with 4000 ms, stays below the
  // strong 15000 ms, so it is the one that may give way.
  for (std::size_t i = 0; i < 5; ++i) remember(p, basis(i), i == 1 ? 4000 : 20000, "M", 200 + i);
  // The vector of ones has similarity 1/√5, about 0.45, to each axis. That is too far to refine
  // any of them, so it needs a place of its own and voiceprint 2 has to go.
  EXPECT_EQ(remember(p, {1, 1, 1, 1, 1}, 4000), (RememberOutcome{RememberOutcome::Kind::Added, 6}));
  auto left = store->speaker_store_txn_voice_detail(p).value();
  ASSERT_EQ(left.size(), 5U);
  for (const auto& v : left) EXPECT_NE(v.id, 2U);
  // The removal is in the log like every other change to a voiceprint.
  EXPECT_EQ(corrections(p), (std::vector<CorrectionRow>{{1, 200, CorrectionSource::System, correction::VoiceprintDeleted{2}}}));

  // Five strong voiceprints that are no longer candidates: nothing may give way.
  const auto strong = create("Sam");
  for (std::size_t i = 0; i < 5; ++i) {
    // The ids start at 7 because Pat's saves used 1 to 6. Each voiceprint is strong and then
    // confirmed, which removes both grounds for giving way.
    remember(strong, basis(i), 20000, "M", 300 + i);
    ASSERT_TRUE(store->speaker_store_txn_confirm_voiceprint(strong, 7 + static_cast<std::uint32_t>(i), "M", 1));
  }
  // 4000 ms meets the minimum, so the refusal can only come from the full space.
  auto full = store->speaker_store_txn_remember_voice({strong, {1, 1, 1, 1, 1}, "space", "M", 4000, 1}, tuning);
  ASSERT_FALSE(full);
  EXPECT_EQ(speaker_store_error_text(full.error()),
            strong + " already holds 5 voiceprints in space, none of them provisional or a candidate");
}

TEST_F(SpeakerStoreTest, ConfirmRevokeDeleteReplace) {
  const auto p = create("Pat");
  remember(p, basis(0), 4000, "M1");
  remember(p, basis(1), 4000, "M1");
  using S = VoiceprintState;
  // Confirming again in the same meeting keeps the state at confirmed; it takes a second meeting
  // to reach trusted, and a third changes nothing more.
  EXPECT_EQ(store->speaker_store_txn_confirm_voiceprint(p, 1, "M1", 1), S::Confirmed);
  EXPECT_EQ(store->speaker_store_txn_confirm_voiceprint(p, 1, "M1", 2), S::Confirmed);
  EXPECT_EQ(store->speaker_store_txn_confirm_voiceprint(p, 1, "M2", 3), S::Trusted);
  EXPECT_EQ(store->speaker_store_txn_confirm_voiceprint(p, 1, "M3", 4), S::Trusted);
  // One from adding the voiceprint and four from the calls above. The log holds only the four, as
  // adding writes no row.
  EXPECT_EQ(store->speaker_store_txn_voice_detail(p)->at(0).confirmations, 5U);
  EXPECT_EQ(corrections(p).size(), 4U);

  ASSERT_TRUE(store->speaker_store_txn_revoke_voiceprint(p, 1, 5));
  ASSERT_TRUE(store->speaker_store_txn_revoke_voiceprint(p, 1, 6));  // already revoked: no change
  EXPECT_EQ(corrections(p).size(), 5U);
  // Revoking is final for a voiceprint: a confirmation does not bring it back.
  EXPECT_EQ(store->speaker_store_txn_confirm_voiceprint(p, 1, "M1", 7).error(), SpeakerStoreError::voiceprint_revoked(p, 1));
  // The bank used for matching leaves out the revoked voiceprint 1, while the detail list still
  // holds it, which is why voiceprint 2 is found at index 1 below.
  EXPECT_TRUE(store->speaker_store_txn_voice_bank("space")->at(0).voices.size() == 1);
  EXPECT_TRUE(store->speaker_store_txn_voice_bank("other")->empty());

  // Replacing stores the vector as given, with length 2, unlike refining.
  ASSERT_TRUE(store->speaker_store_txn_replace_voice(p, 2, {0, 0, 2, 0, 0}, 16000));
  EXPECT_EQ(store->speaker_store_txn_voice_detail(p)->at(1).embedding, (Vec{0, 0, 2, 0, 0}));
  ASSERT_TRUE(store->speaker_store_txn_delete_voiceprint(p, 2, CorrectionSource::Human, 8));
  EXPECT_EQ(corrections(p).back().correction, Correction(correction::VoiceprintDeleted{2}));
  // New ids are one above the largest still stored. With 2 deleted only 1 remains, so an old log
  // row about voiceprint 2 may speak of another voice.
  EXPECT_EQ(remember(p, basis(3), 4000).voiceprint, 2U);  // the largest id is given again
  EXPECT_EQ(store->speaker_store_txn_delete_voiceprint(p, 9, CorrectionSource::Human, 9).error(),
            SpeakerStoreError::no_such_voiceprint(p, 9));
  EXPECT_EQ(speaker_store_error_text(SpeakerStoreError::no_such_voiceprint(p, 9)), "no voiceprint 9 for " + p);
  EXPECT_TRUE(store->speaker_store_txn_voice_detail("unknown")->empty());
}

TEST_F(SpeakerStoreTest, NonFiniteVectorIsRefusedAndTheStoreStaysReadable) {
  const auto p = create("Pat");
  remember(p, basis(0), 4000);
  // The clean speech is enough, so the infinity alone causes the refusal. It must be stopped on
  // writing, since a row holding it could not be read back.
  const Vec bad = {1, std::numeric_limits<float>::infinity(), 0, 0, 0};
  auto r = store->speaker_store_txn_remember_voice({p, bad, "space", "M", 4000, 1}, tuning);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SpeakerStoreError::Kind::Encode);
  EXPECT_FALSE(store->speaker_store_txn_replace_voice(p, 1, {std::nanf(""), 0, 0, 0, 0}, 4000));
  EXPECT_TRUE(store->speaker_store_txn_list());
  // The refused replacement left the old embedding untouched.
  EXPECT_EQ(store->speaker_store_txn_voice_detail(p)->at(0).embedding, basis(0));
}

// Rows a damaged file or a newer build left behind are left out and reported apart; the saved
// voices that still read keep working, and no new row is written over an unreadable one.
TEST_F(SpeakerStoreTest, UnreadableRowsAreLeftOutAndReportedApart) {
  const auto p = create("Pat", 100);
  remember(p, basis(0), 4000);  // voiceprint 1
  const auto q = create("Quinn", 101);
  {
    // A second connection plants rows the store itself would not write. It is closed at the end of
    // the block, before the store reads again.
    auto c = meeting::store::sql::Connection::open(dir.path() / "meetings" / "speakers.redb", false);
    ASSERT_TRUE(c);
    auto put = [&](const char* sql, const std::string& key, std::uint64_t number, const std::string& value) {
      meeting::store::sql::Query row(**c, sql);
      row.text(1, key);
      row.u64(2, number);
      row.text(3, value);
      ASSERT_EQ(row.step(), meeting::store::sql::kDone);
    };
    meeting::store::sql::Query truncated(**c, "INSERT INTO people(id, value) VALUES (?1, ?2)");
    truncated.text(1, "TRUNCATED");
    // The JSON stops in the middle of the name, so it cannot be parsed at all.
    truncated.text(2, R"({"id":"TRUNCATED","name":"Ro)");
    ASSERT_EQ(truncated.step(), meeting::store::sql::kDone);
    const char* voiceprint = "INSERT INTO voiceprints(person, id, value) VALUES (?1, ?2, ?3)";
    // 1e999 is valid JSON but too large for a floating-point number; the row must fail on its
    // value, not on its syntax.
    put(voiceprint, q, 7,
        R"({"id":7,"person":")" + q + R"(","embedding":[1e999,0,0,0,0],"space":"space","state":"Candidate","source_meeting":"M","clean_ms":4000,"created_at_unix_ms":1,"confirmations":1})");
    // A well-formed row whose state is a name this code does not know, as a newer build might
    // write.
    put(voiceprint, q, 8,
        R"({"id":8,"person":")" + q + R"(","embedding":[0,1,0,0,0],"space":"space","state":"pinned","source_meeting":"M","clean_ms":4000,"created_at_unix_ms":1,"confirmations":1})");
    put("INSERT INTO corrections(person, seq, value) VALUES (?1, ?2, ?3)", q, 40, R"({"seq":40})");
  }
  const auto listed = store->speaker_store_txn_list();
  ASSERT_TRUE(listed) << speaker_store_error_text(listed.error());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].name, "Pat");
  const auto bank = store->speaker_store_txn_voice_bank("space").value();
  // Quinn's two voiceprints are both unreadable, so Quinn is still listed as a person but missing
  // from the bank.
  ASSERT_EQ(bank.size(), 1U);
  EXPECT_EQ(bank[0].person, p);

  auto unreadable = store->speaker_store_txn_unreadable().value();
  ASSERT_EQ(unreadable.size(), 4U);
  EXPECT_EQ(unreadable[0].table, "people");
  EXPECT_EQ(unreadable[0].key, "TRUNCATED");
  EXPECT_EQ(unreadable[1].key, q + "/7");
  EXPECT_EQ(unreadable[2].key, q + "/8");
  // The message about the unknown state lists the known names, "Candidate" among them.
  EXPECT_NE(unreadable[2].message.find("Candidate"), std::string::npos) << unreadable[2].message;
  EXPECT_EQ(unreadable[3].table, "corrections");

  // Writes go on, numbered past the unreadable rows.
  const auto r = create("Robin", 102);
  // The highest stored id is the unreadable 8, so 9 follows. Counting only readable rows would
  // give 2.
  EXPECT_EQ(remember(r, basis(2), 4000).voiceprint, 9U);
  ASSERT_TRUE(store->speaker_store_txn_rename(r, "Rob", 103));
  // The unreadable row 40 belongs to Quinn, yet Robin's rename gets 41, since the log numbers run
  // over all people.
  EXPECT_EQ(corrections(r).back().seq, 41U);
  // Forgetting a person takes its voice along, read or not.
  ASSERT_TRUE(store->speaker_store_txn_forget(q, 104));
  unreadable = store->speaker_store_txn_unreadable().value();
  // Quinn's two voiceprints and the log row went with her; the truncated person has another key
  // and stays.
  ASSERT_EQ(unreadable.size(), 1U);
  EXPECT_EQ(unreadable[0].key, "TRUNCATED");
}

TEST_F(SpeakerStoreTest, FinishProvisionalVoiceprints) {
  const auto a = create("Ann", 1);
  const auto b = create("Ben", 2);
  remember(a, basis(0), 4000, "M");
  remember(a, basis(1), 4000, "M");  // the second provisional voiceprint of the same speaker
  remember(b, basis(2), 4000, "M");
  remember(b, basis(3), 4000, "Other");
  // Ann's voice has similarity of about 0.995 to her first voiceprint and 0.1 to her second, and
  // exactly the strong 15000 ms. Ben's matches his perfectly but lacks one millisecond.
  const std::vector<MeetingSpeakerVoice> voices = {
      {a, Vec{1, 0.1F, 0, 0, 0}, 15000},
      {b, Vec{0, 0, 1, 0, 0}, 14999},
  };
  ASSERT_TRUE(finish_provisional_voiceprints(*store, "M", voices, "space", tuning, 500));
  auto ann = store->speaker_store_txn_voice_detail(a).value();
  ASSERT_EQ(ann.size(), 1U);  // the voice finished the first, the second was deleted
  EXPECT_EQ(ann[0].id, 1U);
  // The meeting's own amount replaces the 4000 ms instead of adding up to 19000.
  EXPECT_EQ(ann[0].clean_ms, 15000U);
  EXPECT_EQ(corrections(a).back(), (CorrectionRow{1, 500, CorrectionSource::System, correction::VoiceprintDeleted{2}}));
  auto ben = store->speaker_store_txn_voice_detail(b).value();
  ASSERT_EQ(ben.size(), 1U);  // one millisecond short of strong: deleted; the other meeting's stays
  EXPECT_EQ(ben[0].source_meeting, "Other");
}

TEST_F(SpeakerStoreTest, ANewerSchemaIsRefusedAtOpen) {
  {
    // Raises the schema number behind the store's back. Opening must fail rather than work on
    // tables of an unknown shape.
    auto c = meeting::store::sql::Connection::open(dir.path() / "meetings" / "speakers.redb", false);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->exec("PRAGMA user_version = 2"));
  }
  auto again = open_speaker_store(dir.path() / "meetings");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SpeakerStoreError::Kind::OpenFailed);
}

}  // namespace
}  // namespace velto_core::speaker::store
