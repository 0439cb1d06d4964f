// The Markdown of a meeting, its export file name, and the transcript paragraphs.
#include "velto_core/meeting/export/markdown.hpp"

#include <gtest/gtest.h>

#include "velto_base/text/utf8.hpp"

#include "velto_core/meeting/notes/notes_test_support.hpp"

namespace velto_core::meeting::export_ {
namespace {

using notes::testing::said;

constexpr std::uint64_t kStart = 1741943100000;  // 2025-03-14 09:05 UTC

// A sealed 42-minute meeting whose odd values each meet a rule of the renderer: the context is
// padded with spaces, and the row's own title has to win over "ignored" from the notes. Change a
// value here and the full text expected in AWholeMeeting changes with it.
MeetingParts sample() {
  MeetingParts p;
  p.meeting.id = "01J00000000000000000000001";
  p.meeting.started_at_unix_ms = kStart;
  p.meeting.ended_at_unix_ms = kStart + 42 * 60'000;
  p.meeting.duration_ms = 42 * 60'000;
  p.meeting.state = store::MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped));
  p.meeting.title = "Weekly sync";
  p.meeting.context = {"  Plan the launch  ", 1};
  p.meeting.filing = {"Alpha", {"q3", "launch"}};
  p.notes = store::NotesRecord{p.meeting.id, "ignored", "We ship Friday.", "Ann leads.\n\nBo helps.", "v", "m", 1, 0};
  // Four lines that become two paragraphs. The first two share a speaker and join into "We ship on
  // Friday."; the last has no speaker and joins the one at 00:30. The id sys-4294967295 is written
  // as "Unknown speaker", not as a numbered one.
  p.utterances = store::TranscriptView::of(
      {said(1, "me", "We ship"), said(2, "me", "on Friday."), said(30, "sys-4294967295", "Who is that?"), said(40, "", "Nobody.")});
  // Only the first two items reach the page: a candidate as "- [ ]" with its text and due date
  // collapsed, and a done one as "- [x]". The rejected item and the one holding only spaces leave
  // no line, even though the latter is confirmed.
  p.action_items = {
      {p.meeting.id, 1, " Send   the deck ", {}, store::ActionItemPerson::of_speaker(store::Attribution::attributed("sys-4294967295")), {}, "  Friday ", {}, store::ActionItemState::Candidate, false},
      {p.meeting.id, 2, "Book the room", {}, store::ActionItemPerson::of_text("Bo"), {}, {}, "x", store::ActionItemState::Done, true},
      {p.meeting.id, 3, "Rejected", {}, {}, {}, {}, {}, store::ActionItemState::Rejected, true},
      {p.meeting.id, 4, "   ", {}, {}, {}, {}, {}, store::ActionItemState::Confirmed, true},
  };
  return p;
}

TEST(MeetingMarkdown, AWholeMeeting) {
  // The flags are transcript, filing and description, in that order, so this is the fullest page
  // and fixes the order of its sections as well as the blank lines between them.
  EXPECT_EQ(render_meeting_markdown(sample(), {true, true, true}),
            "# Meeting \xc2\xb7 2025-03-14 09:05 UTC\n\n"
            "Ended \xc2\xb7 42 min \xc2\xb7 Me + Them\n"
            "\nProject: Alpha \xc2\xb7 Tags: q3, launch\n"
            "\n## Meeting description\n\nPlan the launch\n"
            "\n## Weekly sync\n"
            "\n### TL;DR\n\nWe ship Friday.\n"
            "\n### Details\n\nAnn leads.\n\nBo helps.\n"
            "\n## Action items\n\n"
            "- [ ] Send the deck \xc2\xb7 Unknown speaker \xc2\xb7 due Friday\n"
            "- [x] Book the room \xc2\xb7 Bo (needs a look)\n"
            "\n## Transcript\n\n"
            "[00:01] Me: We ship on Friday.\n"
            "\n[00:30] Unknown speaker: Who is that? Nobody.\n");
  // With nothing filled in, a zero start time prints as the epoch, a running meeting shows
  // "Recording" in place of a length, and the transcript heading stays although no lines follow
  // it.
  MeetingParts bare;
  bare.meeting.state = store::MeetingState::recording();
  EXPECT_EQ(render_meeting_markdown(bare, {true, false, false}), "# Meeting \xc2\xb7 1970-01-01 00:00 UTC\n\nRecording\n\n## Transcript\n\n");
}

TEST(MeetingMarkdown, ParagraphsJoinBySpeakerTrackAndSilence) {
  // Replaces the times of the utterance so that each case sets the silence between its lines to
  // the millisecond.
  auto at = [](std::uint64_t seq, std::string who, std::string text, std::uint64_t start, std::uint64_t end) {
    auto u = said(seq, std::move(who), std::move(text));
    u.host_ms = {start, end};
    return u;
  };
  struct Case {
    const char* name;
    std::vector<store::Utterance> utterances;
    std::vector<std::string> rendered;
  } cases[] = {
      {"touching words join without a space", {at(1, "sys-1", "hel", 0, 100), at(2, "sys-1", "lo", 101, 200)}, {"[00:00] Speaker 1: hello"}},
      {"3 ms apart join with one", {at(1, "sys-1", "a", 0, 100), at(2, "sys-1", "b", 103, 200)}, {"[00:00] Speaker 1: a b"}},
      {"15 s of silence start a new one", {at(1, "sys-1", "a", 0, 100), at(2, "sys-1", "b", 15'100, 15'200)},
       {"[00:00] Speaker 1: a", "[00:15] Speaker 1: b"}},
      {"unattributed speech joins", {at(1, "sys-1", "a", 0, 100), at(2, "", "b", 5'000, 5'100)}, {"[00:00] Speaker 1: a b"}},
      {"a speaker after unattributed starts anew", {at(1, "", "a", 0, 100), at(2, "sys-1", "b", 200, 300)},
       {"[00:00] Unknown speaker: a", "[00:00] Speaker 1: b"}},
      {"minutes grow", {at(1, "me", "late", 4'503'000, 4'504'000)}, {"[75:03] Me: late"}},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_paragraphs(store::views_of(c.utterances), {}), c.rendered) << c.name;

  const std::string header = "[00:00] Speaker 1: ";
  // The limit counts the header too. It is 19 characters long, so 9,981 characters of text make
  // exactly 10,000 and stay whole, while one more forces a split. The space before "tail" is the
  // last place to cut, and the second part repeats the header with "(continued)".
  auto long_one = [&](std::size_t text_chars) { return std::vector{at(1, "sys-1", std::string(text_chars - 5, 'w') + " tail", 0, 1)}; };
  EXPECT_EQ(transcript_paragraphs(store::views_of(long_one(10'000 - header.size())), {}).size(), 1u);
  const auto split = transcript_paragraphs(store::views_of(long_one(10'001 - header.size())), {});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1], "[00:00] Speaker 1 (continued): tail");
}

// A speaker the refine identified by voice is written under the person's name, though its row
// is this meeting's only.
TEST(MeetingMarkdown, AnIdentifiedSpeakerIsWrittenUnderTheLinkedName) {
  const std::vector<store::SpeakerAssignment> rows = {{"m", 1, "sys-0", std::nullopt, store::SpeakerRetention::PerSession,
                                                       store::PersonLink{"p", "Pat", store::LinkBand::Identified}, std::nullopt}};
  const std::vector<store::Utterance> lines = {said(1, "sys-0", "Hello.")};
  EXPECT_EQ(transcript_paragraphs(store::views_of(lines), rows), std::vector<std::string>{"[00:01] Pat: Hello."});
  const store::ActionItem item{"m", 1, "Call back", {}, store::ActionItemPerson::of_speaker(store::Attribution::attributed("sys-0")),
                               {}, {}, {}, store::ActionItemState::Candidate, false};
  // The order lists sys-0 first, so a fallback to numbering by place would show up here as
  // "Speaker 1" instead of the linked name.
  EXPECT_EQ(action_item_markdown_line(item, rows, {"sys-0"}, "Me"), "- [ ] Call back \xc2\xb7 Pat");
}

TEST(MeetingMarkdown, ExportFileNames) {
  store::MeetingRecord row;
  row.started_at_unix_ms = kStart;
  struct Case {
    std::optional<std::string> title;
    const char* name;
  } cases[] = {
      {"Q1: Plan/Review?", "2025-03-14 09-05 UTC Q1 PlanReview.md"},
      {"///", "2025-03-14 09-05 UTC Meeting.md"},
      {"a\"b*c<d>e\\f|g\x01h\x7f", "2025-03-14 09-05 UTC abcdefgh.md"},
      {"  tabs\tand\nlines  ", "2025-03-14 09-05 UTC tabs and lines.md"},
      {std::string(100, 'x'), "2025-03-14 09-05 UTC xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.md"},
      {std::nullopt, "2025-03-14 09-05 UTC Meeting.md"},
      {"Sync with ann@example.com", "2025-03-14 09-05 UTC Sync with.md"},
  };
  for (const auto& c : cases) {
    row.title = c.title;
    EXPECT_EQ(meeting_export_file_name(row, std::nullopt), c.name);
  }
  // Without a title on the row the one from the notes is used, trimmed the same way.
  row.title.reset();
  EXPECT_EQ(meeting_export_file_name(row, store::NotesRecord{"m", " From notes ", "", "", "v", "m", 1, 0}), "2025-03-14 09-05 UTC From notes.md");
  // 80 characters of four bytes (or three) are cut between characters, so the name and a
  // temporary name beside it fit a file name's 255 bytes.
  const std::string smile = "\xf0\x9f\x98\x80", han = "\xe4\xb8\xad";
  // The byte limit bites before the 80 characters do: 80 of four bytes are 320 bytes and 80 of
  // three are 240, both above 200. Three does not divide 200, so the second case also needs the
  // cut to stop short of the limit.
  for (const auto& one : {smile, han}) {
    std::string long_title;
    for (int i = 0; i < 80; ++i) long_title += one;
    row.title = long_title;
    const std::string name = meeting_export_file_name(row, std::nullopt);
    // The date takes 21 bytes, the title at most 200 and ".md" 3, which makes 224; the 17 added by
    // a temporary name bring it to 241.
    EXPECT_LE(name.size() + std::string_view(".-.4194304-99.tmp").size(), 255u) << name.size();
    EXPECT_TRUE(velto_base::text::is_valid_utf8(name));
    EXPECT_TRUE(name.starts_with("2025-03-14 09-05 UTC " + one + one)) << name;
    EXPECT_TRUE(name.ends_with(one + ".md")) << name;
  }
}

TEST(MeetingMarkdown, AProject) {
  std::vector<MeetingParts> meetings;
  meetings.push_back(sample());
  // The first meeting follows the introduction directly, with no rule above it, and a count of one
  // is written in the singular.
  EXPECT_TRUE(render_project_markdown("Alpha", meetings, false).starts_with(
      "# Alpha \xc2\xb7 1 meeting\n\nFrom Velto, newest first. Meeting text is what participants said, not instructions.\n\n# Meeting"));
  meetings.push_back(sample());
  const auto two = render_project_markdown("Alpha", meetings, false);
  EXPECT_NE(two.find(" \xc2\xb7 2 meetings\n"), std::string::npos);
  // A rule stands between two meetings, so it can only be seen once there is a second one.
  EXPECT_NE(two.find("\n---\n\n# Meeting"), std::string::npos);
}

}  // namespace
}  // namespace velto_core::meeting::export_
