/*
 * Runs the library's commands by name with JSON arguments against a store seeded with sample
 * meetings, then checks the reply text and, where a command writes, the rows or files left behind.
 * A reply is either a JSON string or an error sentence, and many cases compare it whole, so field
 * order and wording are pinned here. The race cases hand a callback the real store so that it can
 * change rows while a command is under way. Other cases set the shared state, such as a live
 * meeting, a start under way or data removal, because commands refuse work according to it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/meeting/store/filing.hpp"

namespace velto_app_lib::meeting::library {
namespace {

using testing::LibraryFixture;
using testing::meeting_ulid;

class MeetingLibraryTest : public LibraryFixture {
 protected:
  // A failed read is recorded as a test failure but does not end the test; the caller gets an
  // empty list instead.
  std::vector<mstore::ActionItem> items(const std::string& id) {
    auto listed = store().list_action_items(id);
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<mstore::ActionItem>{});
  }
  // Takes the state lock itself, so call it without holding that lock. Only the id is filled in;
  // the other members start out empty.
  void set_live(std::string id) {
    velto_base::sync::LockGuard lock(state().lock);
    state().live = LiveMeeting{std::move(id), {}, {}, {}, {}};
  }
};

TEST_F(MeetingLibraryTest, ActionItemStateIsWrittenAsAnEditedItem) {
  const auto id = add_sample_meeting(1);
  auto reply = run("set_action_item_state", R"({"meetingId":")" + id + R"(","seq":1,"state":"confirmed"})");
  ASSERT_TRUE(reply) << reply.error();
  // The command has no value to return, so its success reply is the JSON text null.
  EXPECT_EQ(*reply, "null");
  const auto after = items(id);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].state, mstore::ActionItemState::Confirmed);
  EXPECT_TRUE(after[0].edited);
  // The second item shows that the write touches seq 1 alone.
  EXPECT_FALSE(after[1].edited);
  EXPECT_EQ(run("set_action_item_state", R"({"meetingId":")" + id + R"(","seq":7,"state":"done"})").error(),
            "That action item is no longer here.");
}

// A notes pass that replaces the items between the edit's read and its write must not see the
// old item written back beside its new list.
TEST_F(MeetingLibraryTest, ActionItemEditsAgainstANotesPassThatReplacesTheList) {
  const auto id = add_sample_meeting(1);
  mstore::ActionItem fresh;
  fresh.meeting_id = id;
  fresh.seq = 5;
  fresh.text = "New pass item";
  auto notes_pass = [&](mstore::MeetingStore& real) { ASSERT_TRUE(real.store_notes_and_items(id, std::nullopt, {fresh})); };

  // The edit starts from the sample list, the pass then leaves only item 5, and the write for seq
  // 1 finds no row. A write that inserted what it had read would leave two items here instead of
  // one.
  race_with(notes_pass);
  EXPECT_EQ(run("set_action_item_state", R"({"meetingId":")" + id + R"(","seq":1,"state":"done"})").error(),
            "That action item is no longer here.");
  auto after = items(id);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], fresh);

  // The same race with an empty new list: item 5 is there when the command starts and gone by the
  // time it writes.
  race_with([&](mstore::MeetingStore& real) { ASSERT_TRUE(real.store_notes_and_items(id, std::nullopt, {})); });
  EXPECT_EQ(run("set_action_item_assignee", R"({"meetingId":")" + id + R"(","seq":5,"assignee":{"kind":"text","value":"Ann"}})").error(),
            "That action item is no longer here.");
  EXPECT_TRUE(items(id).empty());
}

TEST_F(MeetingLibraryTest, AssigneeForms) {
  const auto id = add_sample_meeting(1);
  // A case has either an error, and then expects exactly that sentence, or a stored person that
  // item 2 must hold afterwards.
  struct Case {
    std::string assignee;
    std::optional<std::string> error;
    std::optional<mstore::ActionItemPerson> stored;
  };
  // Text is kept as typed once trimmed, while a label must match one of the meeting's speaker
  // labels exactly and is stored as a reference to that speaker: "Ann" becomes sys-3, but "ann" is
  // refused. Both the object and the two-element array form are accepted, keys may come in either
  // order, and an unknown key such as "extra" is ignored.
  const Case cases[] = {
      {R"({"value":"  Bob Jones ","kind":"text","extra":1})", std::nullopt, mstore::ActionItemPerson::of_text("Bob Jones")},
      {R"(["text","Cleo"])", std::nullopt, mstore::ActionItemPerson::of_text("Cleo")},
      {R"({"kind":"label","value":"Ann"})", std::nullopt,
       mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed("sys-3"))},
      {R"({"kind":"label","value":"Speaker 2"})", std::nullopt,
       mstore::ActionItemPerson::of_speaker(mstore::Attribution::corrected("sys-0", true))},
      {R"({"kind":"label","value":"Me"})", std::nullopt,
       mstore::ActionItemPerson::of_speaker(mstore::Attribution::provisional(mstore::MeetingTrack::Microphone))},
      {R"({"kind":"text","value":"   "})", "Type a name, or pick one of the meeting's speakers.", std::nullopt},
      {R"({"kind":"label","value":"ann"})", R"(This meeting has no speaker called "ann".)", std::nullopt},
  };
  // The cases all edit the same item, each success replacing the assignee the one before it
  // stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignee);
    auto reply = run("set_action_item_assignee", R"({"meetingId":")" + id + R"(","seq":2,"assignee":)" + c.assignee + "}");
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    // The list is in seq order, so item 2 sits at index 1.
    EXPECT_EQ(items(id)[1].assignee, c.stored);
    EXPECT_TRUE(items(id)[1].edited);
  }
  // Shapes the argument reader refuses before anything is read.
  for (const char* bad : {R"(["text","a","b"])", R"({"kind":"name","value":"a"})", R"({"kind":"text"})", R"("Bob")",
                          R"({"kind":"text","value":"a","value":"b"})"}) {
    SCOPED_TRACE(bad);
    // In turn: an array one element too long, an unknown kind, a missing value, a bare string and
    // a repeated key. Only the refusal is checked, not its wording.
    EXPECT_FALSE(run("set_action_item_assignee", R"({"meetingId":")" + id + R"(","seq":2,"assignee":)" + std::string(bad) + "}"));
  }
  // The speaker is checked before the item is looked for.
  EXPECT_EQ(run("set_action_item_assignee", R"({"meetingId":"nope","seq":2,"assignee":{"kind":"label","value":"X"}})").error(),
            R"(This meeting has no speaker called "X".)");
}

TEST_F(MeetingLibraryTest, AddedActionItemComesBackAsItsView) {
  const auto id = add_sample_meeting(1);
  auto reply = run("add_action_item", R"({"meetingId":")" + id + R"(","text":"  Write the minutes "})");
  ASSERT_TRUE(reply) << reply.error();
  // The sample meeting holds items 1 and 2, so the new one gets seq 3, and the view's id is the
  // meeting id, a colon and that number. An item the user adds starts as confirmed, with nobody
  // assigned and no utterance behind it.
  EXPECT_EQ(*reply, R"({"id":")" + id +
                        R"(:3","text":"Write the minutes","saidBy":null,"saidByUtteranceId":null,"saidByAtMs":null,"assignee":null,"due":null,"flagged":null,"state":"confirmed"})");
  EXPECT_EQ(run("add_action_item", R"({"meetingId":")" + id + R"(","text":"   "})").error(),
            "Could not add this action item: an action item needs text to say what it is");
  EXPECT_EQ(run("add_action_item", R"({"meetingId":")" + meeting_ulid(9) + R"(","text":"x"})").error(), "That meeting is no longer here.");
}

TEST_F(MeetingLibraryTest, DescriptionLimitsAndRevisions) {
  std::string words;
  // Gives exactly 150 words with a space at the end, so appending one more "w" makes word 151
  // instead of lengthening the last one.
  for (int i = 0; i < 150; ++i) words += "w ";
  EXPECT_TRUE(validate_meeting_description(words));
  EXPECT_EQ(validate_meeting_description(words + "w").error(), "Keep the description to 150 words or fewer.");
  // This is a single word, so only the character limit can refuse it.
  EXPECT_EQ(validate_meeting_description(std::string(1001, 'x')).error(), "Keep the description to 1000 characters or fewer.");
  // The ideographic space is trimmed like an ordinary one, and an empty description is valid.
  EXPECT_EQ(validate_meeting_description(" \u3000 ").value(), "");

  const auto id = add_sample_meeting(1);
  // The notes were written from rev 1, the row holds rev 2: out of date until written again.
  EXPECT_EQ(run("get_meeting_context", R"({"meetingId":")" + id + R"("})").value(),
            R"({"text":"Weekly sync","changed":true,"wordLimit":150,"charLimit":1000})");
  // Once trimmed this is the text already stored, so the revision stays at 2 and the notes still
  // count as out of date.
  EXPECT_EQ(run("set_meeting_context", R"({"meetingId":")" + id + R"(","text":" Weekly sync "})").value(),
            R"({"text":"Weekly sync","changed":true,"wordLimit":150,"charLimit":1000})");
  EXPECT_EQ(store().get_meeting(id).value()->context.rev, 2u);
  // A different text is a new revision, and only the description changes.
  const auto title = store().get_meeting(id).value()->title;
  ASSERT_TRUE(run("set_meeting_context", R"({"meetingId":")" + id + R"(","text":"Weekly sync, with demos"})"));
  EXPECT_EQ(store().get_meeting(id).value()->context.rev, 3u);
  EXPECT_EQ(store().get_meeting(id).value()->title, title);
  ASSERT_TRUE(run("set_meeting_context", R"({"meetingId":")" + id + R"(","text":"Weekly sync"})"));
  // The meeting does not exist either. Getting the length message shows that the text is checked
  // before the meeting is looked up.
  EXPECT_EQ(run("set_meeting_context", R"({"meetingId":")" + meeting_ulid(9) + R"(","text":")" + std::string(1001, 'x') + "\"}").error(),
            "Keep the description to 1000 characters or fewer.");

  // The next meeting's description, refused once a meeting has started.
  EXPECT_EQ(run("set_meeting_context", R"({"meetingId":null,"text":"Plan Q3"})").value(),
            R"({"text":"Plan Q3","changed":false,"wordLimit":150,"charLimit":1000})");
  // A start under way has taken the held description already: a change now would be lost.
  {
    // The block gives the lock back before the command runs, because the command has to look at
    // the same state.
    auto& meetings = state();
    velto_base::sync::LockGuard lock(meetings.lock);
    meetings.starting = true;
  }
  EXPECT_EQ(run("set_meeting_context", R"({"meetingId":null,"text":"Other"})").error(), "A meeting has started, so this was not saved.");
  {
    auto& meetings = state();
    velto_base::sync::LockGuard lock(meetings.lock);
    meetings.starting = false;
  }
  // A live meeting blocks the change just as a start under way does, while reading the held text
  // still works.
  set_live(meeting_ulid(50));
  EXPECT_EQ(run("set_meeting_context", R"({"meetingId":null,"text":"Other"})").error(), "A meeting has started, so this was not saved.");
  EXPECT_EQ(run("get_meeting_context", R"({"meetingId":null})").value(),
            R"({"text":"Plan Q3","changed":false,"wordLimit":150,"charLimit":1000})");
  // Meeting 50 is live but has no stored row yet, so the reply asks the user to wait rather than
  // calling the meeting gone.
  EXPECT_EQ(run("get_meeting_context", R"({"meetingId":")" + meeting_ulid(50) + R"("})").error(),
            "This meeting is still starting. Try again in a moment.");
}

TEST_F(MeetingLibraryTest, ProjectsAndTags) {
  const auto a = add_sample_meeting(1);
  const auto b = add_sample_meeting(2);
  // The typed name is trimmed and matched without regard to case, and takes the spelling already
  // in use. The sample meetings carry Apollo from the start, so both count under one project
  // below.
  EXPECT_EQ(run("set_meeting_project", R"({"meetingId":")" + b + R"(","project":"  apollo "})").value(), R"("Apollo")");
  EXPECT_EQ(run("meeting_projects").value(), R"([{"name":"Apollo","meetings":2,"openItems":2}])");
  EXPECT_EQ(run("set_meeting_project", R"({"meetingId":")" + b + R"(","project":null})").value(), "null");
  // A null meeting id means the project held for the next meeting. Meeting a still carries Apollo,
  // so the same spelling comes back.
  EXPECT_EQ(run("set_meeting_project", R"({"meetingId":null,"project":"APOLLO"})").value(), R"("Apollo")");
  EXPECT_EQ(run("get_meeting_project", R"({"meetingId":null})").value(), R"("Apollo")");
  EXPECT_EQ(run("set_meeting_project", R"({"meetingId":")" + a + R"(","project":")" + std::string(61, 'p') + "\"}").error(),
            "Keep a project name to 60 characters or fewer.");
  // Tags are trimmed, runs of spaces inside them shrink to one, and a tag differing only in case
  // is dropped in favour of the first, which is how three inputs become two.
  EXPECT_EQ(run("set_meeting_tags", R"({"meetingId":")" + a + R"(","tags":["Alpha","alpha ","  Beta   team  "]})").value(),
            R"(["Alpha","Beta team"])");
  EXPECT_EQ(run("set_meeting_tags", R"({"meetingId":")" + meeting_ulid(9) + R"(","tags":["x"]})").error(), "That meeting is no longer here.");
}

TEST_F(MeetingLibraryTest, ProjectFilesAreCreatedNewBesideWhatIsThere) {
  add_sample_meeting(1);
  add_sample_meeting(2);
  auto bundles = project_meeting_bundles(store(), "apollo");
  ASSERT_TRUE(bundles) << bundles.error();
  ASSERT_EQ(bundles->size(), 2u);
  // A project without meetings is an error, not an empty list.
  EXPECT_EQ(project_meeting_bundles(store(), "Gemini").error(), "No meetings are in that project.");

  // Both meetings share one export name; the first is taken by a file, the second by a link
  // that leads outside the folder.
  const auto folder = fake_.dir.path() / "export";
  std::filesystem::create_directories(folder);
  const std::string name = velto_core::meeting::export_::meeting_export_file_name((*bundles)[0].meeting, (*bundles)[0].notes);
  // The numbering checked below means something only if both meetings want the same file name.
  ASSERT_EQ(name, velto_core::meeting::export_::meeting_export_file_name((*bundles)[1].meeting, (*bundles)[1].notes));
  // Cuts off the three characters of ".md" so that a number can go before the extension.
  const std::string base = name.substr(0, name.size() - 3);
  std::ofstream(folder / name) << "mine";
  std::ofstream(fake_.dir.path() / "outside.txt") << "outside";
  // Opening this name for writing would follow the link and overwrite outside.txt, so the writer
  // has to count a link as a taken name.
  std::filesystem::create_symlink(fake_.dir.path() / "outside.txt", folder / (base + " (2).md"));

  auto written = write_project_markdown_files(folder, *bundles, true, "Me");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 2u);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(folder / name), "mine");
  EXPECT_EQ(read(fake_.dir.path() / "outside.txt"), "outside");
  // The plain name and "(2)" are taken, so the first meeting goes to "(3)" and the second to
  // "(4)".
  EXPECT_NE(read(folder / (base + " (3).md")).find("Hello all"), std::string::npos);
  EXPECT_NE(read(folder / (base + " (4).md")).find("Project: Apollo"), std::string::npos);
}

TEST_F(MeetingLibraryTest, DeleteRefusesWhatASessionStillWrites) {
  const auto done = add_sample_meeting(1);
  const auto recording = add_sample_meeting(2);
  ASSERT_TRUE(store().set_meeting_state(recording, mstore::MeetingState::recording()));

  app().process().meeting_session_active.store(1);
  EXPECT_EQ(run("delete_meeting", R"({"meetingId":")" + recording + R"("})").error(), "Stop this meeting before deleting it.");
  EXPECT_TRUE(store().get_meeting(recording).value().has_value());
  auto left = run("delete_meeting", R"({"meetingId":")" + done + R"("})");
  ASSERT_TRUE(left) << left.error();
  // A successful delete replies with the meetings that are left, so the recording one must appear
  // and the deleted one must not.
  EXPECT_NE(left->find(recording), std::string::npos);
  EXPECT_EQ(left->find(done), std::string::npos);
  EXPECT_TRUE(items(done).empty());
  EXPECT_EQ(run("delete_meeting", R"({"meetingId":"../x"})").error(), "That meeting is no longer here.");
  // The recording meeting's first 25 characters with another ending name no meeting, so the answer
  // is the one for a missing meeting, not the request to stop it first.
  EXPECT_EQ(run("delete_meeting", R"({"meetingId":")" + meeting_ulid(2).substr(0, 25) + "a\"}").error(),
            "That meeting is no longer here.");

  // With no session running, a row a crash left recording can go.
  app().process().meeting_session_active.store(0);
  // The other meeting was deleted above, so nothing is left to list.
  EXPECT_EQ(run("delete_meeting", R"({"meetingId":")" + recording + R"("})").value(), "[]");
}

// The idle recovery may seal a meeting between a separate check and the delete; the check is
// taken inside the delete instead.
TEST_F(MeetingLibraryTest, DeleteChecksTheRowInsideItsOwnTransaction) {
  const auto id = add_sample_meeting(1);
  app().process().meeting_session_active.store(1);
  // The case above shows that an untouched sample row can be deleted during a session. Sealing it
  // while the delete is under way turns the answer into a refusal, so the command must judge the
  // row as it stands at the delete and not as it was read earlier.
  race_with([&](mstore::MeetingStore& real) {
    ASSERT_TRUE(real.set_meeting_state(id, mstore::MeetingState::sealed(mstore::SealedEnd::completed(mstore::CompletionReason::Stopped))));
  });
  EXPECT_EQ(run("delete_meeting", R"({"meetingId":")" + id + R"("})").error(), "Stop this meeting before deleting it.");
  EXPECT_TRUE(store().get_meeting(id).value().has_value());
}

TEST_F(MeetingLibraryTest, CopyMarkdownAndStoreRefusals) {
  const auto id = add_sample_meeting(1);
  auto with = run("copy_meeting_markdown", R"({"meetingId":")" + id + R"(","withTranscript":true})");
  auto without = run("copy_meeting_markdown", R"({"meetingId":")" + id + R"(","withTranscript":false})");
  ASSERT_TRUE(with && without);
  EXPECT_NE(with->find("Hello all"), std::string::npos);
  EXPECT_EQ(without->find("Hello all"), std::string::npos);
  EXPECT_EQ(run("copy_meeting_markdown", R"({"meetingId":")" + meeting_ulid(3) + R"(","withTranscript":true})").error(),
            "That meeting is no longer here.");

  {
    velto_base::sync::LockGuard lock(state().lock);
    state().removing_data = true;
  }
  // Plain reads are refused too, even for a meeting that exists. Naming std::pair in the first
  // element fixes the list's element type, to which the braced elements after it convert.
  for (auto [command, args] : {std::pair{"list_meetings", std::string("{}")}, {"meeting_detail", R"({"meetingId":")" + id + "\"}"},
                               {"meeting_invite", R"({"meetingId":")" + id + "\"}"}}) {
    EXPECT_EQ(run(command, args).error(), "Velto is removing your data.") << command;
  }
}

}  // namespace
}  // namespace velto_app_lib::meeting::library
