/*
 * Runs the give_meeting_words and merge_meeting_speakers commands through the registry with JSON
 * arguments, then compares the reply or error text and the rows left in the store. Each test
 * starts from one sample meeting and builds on its own earlier edits, so a second give on the same
 * line has to name the revision the first one left. Offsets are bytes into a line's text.
 * Conflicts and failed reads come from a RacingStore installed with race_with.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto_app_lib/meeting/library/give_words.hpp"
#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting::library {
namespace {

using testing::LibraryFixture;
using testing::line;
using testing::meeting_ulid;

// Index i of lines() is the line with seq i + 1 until a cut puts a new piece in between.
class GiveWordsTest : public LibraryFixture {
 protected:
  // The sample meeting and one more line of the second system voice (sys-0).
  std::string meeting() {
    const auto id = add_sample_meeting(1);
    EXPECT_TRUE(store().put_utterances({line(id, 5, mstore::Attribution::attributed("sys-0"), 5000, 7300, "we should ship it today")}));
    return id;
  }
  std::string give(const std::string& id, const std::string& pieces, const std::string& to) {
    auto reply = run("give_meeting_words", R"({"meetingId":")" + id + R"(","pieces":)" + pieces + R"(,"to":)" + to + "}");
    return reply ? *reply : "error: " + reply.error();
  }
  std::string piece(const std::string& id, std::uint64_t seq, std::uint64_t start, std::uint64_t end, std::uint32_t revision = 0) {
    return fmt::format(R"({{"rowId":"{}:{}","start":{},"end":{},"revision":{}}})", id, seq, start, end, revision);
  }
  // Each line as "text|speaker label" in transcript order.
  std::vector<std::string> lines(const std::string& id) {
    std::vector<std::string> out;
    const auto stored = store().list_utterances(id).value();
    for (const auto& u : mstore::utterances_in_order(stored)) {
      out.push_back(u.get().text + "|" + (u.get().attribution.label() ? std::string(*u.get().attribution.label()) : "-"));
    }
    return out;
  }
};

// Local id 4 is the sample's row with label sys-3 and the name Ann; the two numbers differ by one.
constexpr const char* kToAnn = R"({"kind":"speaker","localId":4})";

TEST_F(GiveWordsTest, MiddleWordsAreCutOutAndGiven) {
  const auto id = meeting();
  // "shi" widens to the whole word "ship".
  const auto reply = give(id, "[" + piece(id, 5, 10, 13) + "]", kToAnn);
  // "we should " stays under seq 5 and the given word gets the next free seq, 6. The reply names
  // just the line that changed speaker, not the remainder " it today".
  EXPECT_EQ(reply, R"([")" + id + R"(:6"])");
  EXPECT_EQ(lines(id), (std::vector<std::string>{"Hello all|-", "Hi there|sys-3", "Agreed|sys-3", "Me too|sys-0", "we should |sys-0",
                                                 "ship|sys-3", " it today|sys-0"}));
  EXPECT_EQ(store().list_revisions(id).value().size(), 2u);

  // From the start of a line: one cut, at its end.
  EXPECT_EQ(give(id, "[" + piece(id, 5, 0, 2, 1) + "]", kToAnn), R"([")" + id + R"(:5"])");
  // The first cut left seq 5 at revision 1, which this give had to name. The given words come
  // first here, so they keep seq 5.
  EXPECT_EQ(lines(id)[4], "we|sys-3");
  EXPECT_EQ(lines(id)[5], " should |sys-0");
  // A whole line already the target's.
  EXPECT_EQ(give(id, "[" + piece(id, 2, 0, 8) + "]", kToAnn), "error: Nothing to give.");
}

TEST_F(GiveWordsTest, PiecesAreCheckedAgainstTheLineThePageSaw) {
  const auto id = meeting();
  ASSERT_TRUE(store().put_utterances({line(id, 6, mstore::Attribution::attributed("sys-0"), 8000, 9000, "caf\xC3\xA9 time")}));
  struct Case {
    std::string pieces;
    std::string reply;
  };
  // No case may change the meeting, since they all run on the same rows and expect seq 5 to stay
  // at revision 0. Start 3 with end 2 is a bad range, while 4 to 4 is a valid one with nothing in
  // it.
  const Case cases[] = {
      {"[]", "error: Pick the words to give first."},
      {"[" + piece(id, 5, 0, 2, 3) + "]", "error: That line changed while it was being saved. Try again."},
      {"[" + piece(id, 5, 0, 99) + "]", "error: Those words are no longer in that line."},
      {"[" + piece(id, 6, 0, 4) + "]", "error: Those words are no longer in that line."},  // inside "é"
      {"[" + piece(id, 5, 3, 2) + "]", "error: Those words are no longer in that line."},
      {"[" + piece(meeting_ulid(2), 5, 0, 2) + "]", "error: Those lines belong to another meeting."},
      {"[" + piece(id, 42, 0, 2) + "]", "error: Those lines are no longer part of this meeting."},
      {R"([{"rowId":")" + id + R"(:-5","start":0,"end":2,"revision":0}])", "error: Those lines are no longer part of this meeting."},
      {R"([{"rowId":":5","start":0,"end":2,"revision":0}])", "error: Those lines are no longer part of this meeting."},
      {"[" + piece(id, 5, 4, 4) + "]", "error: Nothing to give."},
      {"[" + piece(id, 1, 0, 5) + "]", "error: Nothing to give."},  // the user's own line
      {"[" + piece(id, 5, 2, 3) + "]", "error: Nothing to give."},  // a space only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    EXPECT_EQ(give(id, c.pieces, kToAnn), c.reply);
  }
  // Local id 9 does have a row in the sample, sys-4294967295, yet it is refused as a target.
  EXPECT_EQ(give(id, "[" + piece(id, 5, 0, 2) + "]", R"({"kind":"speaker","localId":9})"),
            "error: That speaker is no longer part of this meeting.");
  // A plus sign before the seq is accepted, unlike the minus above, and the reply drops it. End 5
  // falls right after the two bytes of "é".
  EXPECT_EQ(give(id, R"([{"rowId":")" + id + R"(:+6","start":0,"end":5,"revision":0}])", kToAnn), R"([")" + id + R"(:6"])");
  EXPECT_EQ(lines(id)[5], "caf\xC3\xA9|sys-3");
  EXPECT_EQ(lines(id)[6], " time|sys-0");
}

TEST_F(GiveWordsTest, ANameFindsOrMakesTheSpeaker) {
  const auto id = meeting();
  EXPECT_EQ(give(id, "[" + piece(id, 4, 0, 6) + "]", R"({"kind":"name","name":"  "})"), "error: Give these lines a name first.");
  EXPECT_EQ(give(id, "[" + piece(id, 4, 0, 6) + "]", R"({"kind":"name","name":" Zed "})"), R"([")" + id + R"(:4"])");
  // New names get labels counting down from below the sample's sys-4294967295 row: Zed takes
  // 4294967294, then Yan 4294967293.
  EXPECT_EQ(lines(id)[3], "Me too|sys-4294967294");
  EXPECT_EQ(give(id, "[" + piece(id, 5, 0, 2) + "]", R"({"kind":"name","name":"Yan"})"), R"([")" + id + R"(:5"])");
  EXPECT_EQ(lines(id)[4], "we|sys-4294967293");
  // A name shown for a speaker with lines reuses that speaker.
  EXPECT_EQ(give(id, "[" + piece(id, 4, 0, 6, 1) + "]", R"({"kind":"name","name":"Ann"})"), R"([")" + id + R"(:4"])");
  // The give to Zed had moved this line to revision 1. Ann is found by name as sys-3, so no third
  // label is made.
  EXPECT_EQ(lines(id)[3], "Me too|sys-3");
}

TEST_F(GiveWordsTest, AVoiceThatLosesAllItsLinesHandsOverItsItemsAndNotesNames) {
  const auto id = meeting();
  auto notes = store().get_notes_record(id).value().value();
  // "Speaker 2" is how the notes name sys-0. The other two contain the same characters inside a
  // longer word or number, so a plain text replace would spoil them.
  notes.tldr = "Speaker 2 sends it; Speaker 21 and xSpeaker 2 do not.";
  ASSERT_TRUE(store().put_notes_record(notes));
  // The ranges 0 to 6 and 0 to 23 cover both lines of sys-0 completely, so nothing is cut and that
  // voice ends with no lines.
  EXPECT_EQ(give(id, "[" + piece(id, 4, 0, 6) + "," + piece(id, 5, 0, 23) + "]", kToAnn), R"([")" + id + R"(:4",")" + id + R"(:5"])");
  const auto items = store().list_action_items(id).value();
  // The sample assigns this item to sys-0 as a corrected attribution, and it still has to be found
  // and moved. Bob is free text and stays as he is.
  EXPECT_EQ(items[0].assignee, mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed("sys-3")));
  EXPECT_EQ(items[1].assignee, mstore::ActionItemPerson::of_text("Bob"));
  EXPECT_EQ(store().get_notes_record(id).value()->tldr, "Ann sends it; Speaker 21 and xSpeaker 2 do not.");
}

// The lines are stored before the follow-ups run; a follow-up that fails cannot take the edit
// back, so the answer is the lines and the failure is logged.
TEST_F(GiveWordsTest, AFailedFollowUpStillAnswersWithTheLines) {
  const auto id = meeting();
  race_with(nullptr).fail_item_reads = true;
  EXPECT_EQ(give(id, "[" + piece(id, 4, 0, 6) + "," + piece(id, 5, 0, 23) + "]", kToAnn), R"([")" + id + R"(:4",")" + id + R"(:5"])");
  EXPECT_EQ(lines(id)[3], "Me too|sys-3");
}

TEST_F(GiveWordsTest, ConcurrentWritersAreOutlastedThreeAttemptsAtMost) {
  const auto id = meeting();
  std::uint32_t moves = 0;
  // Just before each write of ours another writer stores a new line under the next free seq,
  // the one our cut took for its new piece.
  auto other_writer = [&](mstore::MeetingStore& real) {
    std::uint64_t next = 0;
    const auto present = real.list_utterances(id).value();
    for (const auto& u : present) next = std::max(next, u.id.seq + 1);
    ++moves;
    // This goes to the real store, so it uses up no race itself. Times past 20000 ms put the new
    // line last, which keeps seq 5 at index 4.
    ASSERT_TRUE(real.put_utterances({line(id, next, mstore::Attribution::attributed("sys-1"), 20000 + next, 20001 + next, "late")}));
  };
  auto& racing = race_with(nullptr);
  racing.batch_race = other_writer;
  racing.batch_races = 3;
  EXPECT_EQ(give(id, "[" + piece(id, 5, 0, 2) + "]", kToAnn), "error: That line changed while it was being saved. Try again.");
  EXPECT_EQ(lines(id)[4], "we should ship it today|sys-0");
  EXPECT_TRUE(store().list_revisions(id).value().empty());

  // The first two attempts each lose to the other writer and the third goes through. With the
  // three races before, that makes 5 moves.
  racing.batch_races = 2;
  EXPECT_EQ(give(id, "[" + piece(id, 5, 0, 2) + "]", kToAnn), R"([")" + id + R"(:5"])");
  EXPECT_EQ(lines(id)[4], "we|sys-3");
  EXPECT_EQ(moves, 5u);
}

TEST_F(GiveWordsTest, MergingSpeakers) {
  const auto id = meeting();
  auto merge = [&](int from, int into) {
    auto reply = run("merge_meeting_speakers", fmt::format(R"({{"meetingId":"{}","fromLocal":{},"intoLocal":{}}})", id, from, into));
    return reply ? *reply : "error: " + reply.error();
  };
  EXPECT_EQ(merge(1, 42), "error: That speaker is no longer part of this meeting.");
  EXPECT_EQ(merge(4, 4), "null");
  EXPECT_TRUE(store().list_revisions(id).value().empty());
  // The named, linked voice into the nameless one: the survivor takes the name and the link.
  EXPECT_EQ(merge(4, 1), "null");
  EXPECT_EQ(lines(id), (std::vector<std::string>{"Hello all|-", "Hi there|sys-0", "Agreed|sys-0", "Me too|sys-0",
                                                 "we should ship it today|sys-0"}));
  // Rows are listed by local id (0, 1, 4, 9), although the sample puts 4 in before 1, so rows[1]
  // is sys-0.
  const auto rows = store().list_speaker_rows(id).value();
  EXPECT_EQ(rows[1].display_name, "Ann");
  ASSERT_TRUE(rows[1].link.has_value());
  EXPECT_EQ(rows[1].link->person, "p1");
  // A voice with no lines left still hands over its items.
  ASSERT_TRUE(store().update_action_item(id, 1, [](mstore::ActionItem& i) {
    i.assignee = mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed("sys-3"));
  }));
  // The row of local id 4 is still there after the first merge; otherwise this call would be
  // refused like the one with 42.
  EXPECT_EQ(merge(4, 1), "null");
  EXPECT_EQ(store().list_action_items(id).value()[0].assignee,
            mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed("sys-0")));
}

}  // namespace
}  // namespace velto_app_lib::meeting::library
