/*
 * Runs the speaker and saved-voice commands by name with JSON arguments, then checks both the
 * reply and what the stores hold afterwards. The fixture's helpers read rows and people back from
 * the stores, so a test sees the stored result and not its own copy. A reply of `null` means
 * success without a notice, a quoted string is a notice, and failures are compared word for word
 * with the sentence shown to the user. Rows usually get a voice written straight into the store
 * first, since its length decides whether a person can be remembered.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/library/speaker_naming.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_app_lib::meeting::library {
namespace {

using testing::LibraryFixture;

class SpeakerNamingTest : public LibraryFixture {
 protected:
  const sstore::SpeakerStore& speakers() {
    auto opened = open_speaker_store(state(), app());
    EXPECT_TRUE(opened.has_value());
    return **opened;
  }
  // Returns a copy, so changes to it count only after put_speaker_row. ADD_FAILURE does not stop
  // the test, which is why a missing row still has to return an empty one.
  mstore::SpeakerAssignment row(const std::string& id, std::uint64_t local) {
    auto found = store().list_speaker_rows(id).value();
    for (auto& r : found) {
      if (r.local_id == local) return r;
    }
    ADD_FAILURE() << "no row " << local;
    return {};
  }
  // Reads the stored row and replaces only its voiceprint, so the name, link and retention stay as
  // they were. The vector has length one (0.36 + 0.64 = 1), and `clean_ms` is the part the tests
  // vary. The ASSERT ends this helper alone; the calling test goes on.
  void give_voice(const std::string& id, std::uint64_t local, std::uint64_t clean_ms) {
    auto r = row(id, local);
    r.voiceprint = mstore::VoiceCandidate{{0.6F, 0.8F, 0.0F}, "resnet34lm:test:p1", clean_ms};
    ASSERT_TRUE(store().put_speaker_row({r}));
  }
  // Joins the JSON by hand without escaping, so `id` and `name` must not contain quotes or
  // backslashes.
  std::string name_args(const std::string& id, std::uint64_t local, const std::string& name, bool remember) {
    return R"({"meetingId":")" + id + R"(","localId":)" + std::to_string(local) + R"(,"name":")" + name + R"(","remember":)" +
           (remember ? "true" : "false") + "}";
  }
  // Looks up by person id, not by name, since two people may share a name.
  std::vector<sstore::Voiceprint> prints(const std::string& person) { return speakers().speaker_store_txn_voice_detail(person).value(); }
};

// Covers the refusals first, as they leave the rows alone, and then the two outcomes for row 4,
// which the sample meeting links to a saved person.
TEST_F(SpeakerNamingTest, NamingWithoutRememberingKeepsOrDropsTheLink) {
  const auto id = add_sample_meeting(1);
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 1, "   ", false)).error(), "Give this speaker a name first.");
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 0, "Boss", false)).error(), "Me is you: set your name in Meetings settings.");
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 42, "Boss", false)).error(), "That speaker is no longer part of this meeting.");

  // The linked person's own name: only the display name changes.
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 4, " Ann B ", false)).value(), "null");
  // The spaces around the name are gone, and the trimmed text equals the linked person's name,
  // which is why the link survives.
  EXPECT_EQ(row(id, 4).display_name, "Ann B");
  EXPECT_TRUE(row(id, 4).link.has_value());
  // Somebody else: the link goes and the row is this meeting's only.
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 4, "Dora", false)).value(), "null");
  EXPECT_EQ(row(id, 4).display_name, "Dora");
  EXPECT_FALSE(row(id, 4).link.has_value());
  // Dropping the link also takes the row back to PerSession, so no row stays Persistent without a
  // person behind it.
  EXPECT_EQ(row(id, 4).retention, mstore::SpeakerRetention::PerSession);
}

// The limit is 15 seconds of clean voice: no voice and 10000 ms are refused with different
// sentences, 10000 ms passes with a notice while the meeting records, and exactly 15000 ms passes
// without one.
TEST_F(SpeakerNamingTest, RememberingAVoiceByItsLength) {
  const auto id = add_sample_meeting(1);
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 1, "Eve", true)).error(), "Velto needs more of this voice before it can save it.");
  give_voice(id, 1, 10000);
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 1, "Eve", true)).error(), "Velto needs 15 seconds of this voice to remember it.");
  // While the meeting records, a shorter voice is kept and still learning.
  {
    // The guard's scope ends before the next command runs, so the test does not hold the state's
    // lock during it. The id is the one field filled in, and it has to equal this meeting's id for
    // the row to count as recording now.
    velto_base::sync::LockGuard lock(state().lock);
    state().live = LiveMeeting{id, {}, {}, {}, {}};
  }
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 1, "Eve", true)).value(), "\"" + std::string(kStillLearningNotice) + "\"");
  const auto linked = row(id, 1);
  ASSERT_TRUE(linked.link.has_value());
  EXPECT_EQ(linked.link->name, "Eve");
  EXPECT_EQ(linked.link->band, mstore::LinkBand::Identified);
  EXPECT_EQ(linked.retention, mstore::SpeakerRetention::Persistent);
  // The short voice is already stored with the person, although the reply says it is still being
  // learned.
  EXPECT_EQ(prints(linked.link->person).size(), 1u);

  // A strong voice under a name already saved joins that person.
  give_voice(id, 4, 15000);
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 4, "Eve", true)).value(), "null");
  EXPECT_EQ(row(id, 4).link->person, linked.link->person);
  // Still one person: the name "Eve" was matched to the saved one and no second entry was made.
  EXPECT_EQ(speakers().speaker_store_txn_list().value().size(), 1u);
}

// Renaming a remembered speaker renames the saved person: no second person competes for the voice.
TEST_F(SpeakerNamingTest, RenamingARememberedSpeakerRenamesItsPerson) {
  const auto id = add_sample_meeting(1);
  give_voice(id, 1, 15000);
  ASSERT_TRUE(run("name_meeting_speaker", name_args(id, 1, "A", true)));
  // Taken before the rename, so that the checks below can tell a renamed person from a new one
  // with the new name.
  const auto person = row(id, 1).link.value().person;
  EXPECT_EQ(run("name_meeting_speaker", name_args(id, 1, "Alexandra", true)).value(), "null");
  const auto people = speakers().speaker_store_txn_list().value();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].id, person);
  EXPECT_EQ(people[0].name, "Alexandra");
  // The second call also asks to remember the voice, yet the person still has one print: the same
  // speaker of the same meeting is not stored twice.
  EXPECT_EQ(prints(person).size(), 1u);
  EXPECT_EQ(row(id, 1).link->name, "Alexandra");
  EXPECT_EQ(row(id, 1).display_name, "Alexandra");
}

// Confirming a suggestion learns the voice for the suggested person itself, even when another
// saved person carries the same name.
TEST_F(SpeakerNamingTest, ConfirmingASuggestionAddsTheVoiceToTheLinkedPerson) {
  // Both people are named "Ann B", so a lookup by name could pick `first`; only the id in the
  // row's link leads to `suggested`. The voice is 20000 ms long, above the limit, so confirming
  // gives no notice.
  const auto id = add_sample_meeting(1);
  const auto first = speakers().speaker_store_txn_create_person("Ann B", 1).value();
  const auto suggested = speakers().speaker_store_txn_create_person("Ann B", 2).value();
  auto r = row(id, 4);
  r.link = mstore::PersonLink{suggested, "Ann B", mstore::LinkBand::Suggested};
  r.voiceprint = mstore::VoiceCandidate{{0.6F, 0.8F, 0.0F}, "resnet34lm:test:p1", 20000};
  ASSERT_TRUE(store().put_speaker_row({r}));

  EXPECT_EQ(run("confirm_meeting_speaker", R"({"meetingId":")" + id + R"(","localId":4})").value(), "null");
  EXPECT_TRUE(prints(first).empty());
  ASSERT_EQ(prints(suggested).size(), 1u);
  EXPECT_EQ(prints(suggested)[0].source_meeting, id);
  EXPECT_EQ(row(id, 4).link->band, mstore::LinkBand::Identified);
  EXPECT_EQ(row(id, 4).link->person, suggested);

  // Row 1 has no link, so there is nothing to confirm.
  EXPECT_EQ(run("confirm_meeting_speaker", R"({"meetingId":")" + id + R"(","localId":1})").error(),
            "Velto has not matched this speaker to anybody saved yet.");
  // Row 4 is Identified by now, and rejecting removes the link all the same.
  EXPECT_EQ(run("reject_meeting_speaker_suggestion", R"({"meetingId":")" + id + R"(","localId":4})").value(), "null");
  EXPECT_FALSE(row(id, 4).link.has_value());
}

// Follows one voice through listing, detail, renaming, merging and forgetting. The order matters:
// the merge needs both people, and forgetting Eve comes last because the earlier steps use her id.
TEST_F(SpeakerNamingTest, SavedVoices) {
  EXPECT_EQ(run("list_saved_voices").value(), "[]");
  const auto id = add_sample_meeting(1);
  give_voice(id, 1, 16500);
  ASSERT_TRUE(run("name_meeting_speaker", name_args(id, 1, "Eve", true)));
  const auto eve = row(id, 1).link->person;
  // Zoe is created without a voice, to show that a person with no voiceprints is listed too, with
  // a count of 0.
  const auto zoe = speakers().speaker_store_txn_create_person("Zoe", 5).value();
  const auto listed = run("list_saved_voices").value();
  EXPECT_NE(listed.find(R"({"personId":")" + eve + R"(","name":"Eve","voiceprints":1,)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"({"personId":")" + zoe + R"(","name":"Zoe","voiceprints":0,)"), std::string::npos) << listed;

  const auto print = prints(eve).at(0);
  // The last-seen time comes from the clock at naming, so it is read from the store and put into
  // the expected text.
  std::uint64_t eve_seen = 0;
  const auto people = speakers().speaker_store_txn_list().value();
  for (const auto& p : people) {
    if (p.id == eve) eve_seen = p.last_seen_unix_ms;
  }
  // The whole reply is compared, so field names and their order count. 16500 ms is reported as
  // `cleanS` 16, since the part second is dropped.
  EXPECT_EQ(run("saved_voice_detail", R"({"personId":")" + eve + R"("})").value(),
            fmt::format(R"({{"person":{{"personId":"{}","name":"Eve","voiceprints":1,"lastSeenUnixMs":{}}},"voiceprints":[{{"id":{},"state":"{}","sourceMeeting":"{}","sourceMeetingAtUnixMs":1000,"cleanS":16,"createdAtUnixMs":{}}}]}})",
                        eve, eve_seen, print.id, "confirmed", id, print.created_at_unix_ms));
  EXPECT_EQ(run("saved_voice_detail", R"({"personId":"nobody"})").error(), "That saved voice is no longer here.");
  EXPECT_EQ(run("rename_saved_voice", R"({"personId":")" + eve + R"(","name":"Eva"})").value(), "null");
  EXPECT_EQ(run("merge_saved_voices", R"({"from":")" + eve + R"(","into":")" + eve + R"("})").error(),
            "A saved voice cannot be merged into itself.");
  EXPECT_EQ(run("delete_voiceprint", R"({"personId":")" + eve + R"(","voiceprintId":999})").error(), "That voice is no longer saved here.");
  EXPECT_EQ(run("merge_saved_voices", R"({"from":")" + zoe + R"(","into":")" + eve + R"("})").value(), "null");
  EXPECT_EQ(run("forget_saved_voice", R"({"personId":")" + eve + R"("})").value(), "null");
  // Searches for the id because the person was renamed to "Eva" above; the old name would be
  // absent even if forgetting had failed.
  EXPECT_EQ(run("list_saved_voices").value().find(eve), std::string::npos);
}

}  // namespace
}  // namespace velto_app_lib::meeting::library
