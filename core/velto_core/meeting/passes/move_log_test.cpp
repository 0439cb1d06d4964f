// The move log: the lines it writes for a batch of moves, and its strict reader.
#include "velto_core/meeting/passes/move_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace velto_core::meeting::passes {
namespace {

using namespace testing;
using store::Attribution;

// A path that cannot be opened gives an empty string rather than an error, so the checks on the
// parsed lines are what notice a missing log.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MoveLog, LinesNameWhoWasShownBeforeAndAfter) {
  PassesFixture fx;
  fx.add_meeting(store::MeetingState::complete());
  ASSERT_TRUE(store::create_meeting_folder(fx.meetings(), kMeetingId));
  auto u = fx.utterance(7, MeetingTrack::System, 16000, 32000, "  we ship friday ");
  u.attribution = Attribution::attributed("sys-1");
  auto m = fx.utterance(8, MeetingTrack::System, 32000, 40000, "");
  m.attribution = Attribution::attributed("mic");
  MoveSnapshot snap;
  snap.roster = {"sys-0", "sys-1"};
  // The first move goes from a label with the largest 32-bit number, which must read as nobody
  // known, to "sys-1". The second ends at "mic" with empty text, which covers the microphone's
  // name and a count of zero words.
  snap.moves = {{Attribution::attributed("sys-4294967295"), MoveBy::VoiceStrong, u}, {Attribution::provisional(MeetingTrack::System), MoveBy::Person, m}};
  append_speaker_move(snap, fx.db(), kMeetingId);

  const auto path = fx.folder() / kMoveLogFile;
  const auto read = parse_speaker_moves(read_file(path));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->lines.size(), 2u);
  const auto& a = read->lines[0];
  EXPECT_EQ(a.from, "Unknown speaker");
  // "sys-1" is second in the roster and has no speaker row yet, so its shown name is built from a
  // number.
  EXPECT_EQ(a.to, "Speaker 2");
  // The text was given with two spaces before and one after; neither adds a word, and the next
  // check wants them trimmed.
  EXPECT_EQ(a.words, 3u);
  EXPECT_EQ(a.text, "we ship friday");
  EXPECT_EQ(a.by, MoveBy::VoiceStrong);
  EXPECT_EQ(read->lines[1].to, "Me");
  EXPECT_EQ(read->lines[1].words, 0u);
  // Moves written by one append share one time stamp.
  EXPECT_EQ(a.at_ms, read->lines[1].at_ms);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log holds what people said, so its mode must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A speaker row with a name shows the name.
  store::SpeakerAssignment row;
  row.meeting_id = kMeetingId;
  row.local_id = 2;
  row.speaker = "sys-1";
  row.display_name = "Ana";
  ASSERT_TRUE(fx.db().put_speaker_row({row}));
  // Only the move to "sys-1" stays, so the line this second append puts at the end of the file is
  // the one that must now say "Ana".
  snap.moves.resize(1);
  append_speaker_move(snap, fx.db(), kMeetingId);
  EXPECT_EQ(parse_speaker_moves(read_file(path))->lines.back().to, "Ana");

  // No moves: no file; a meeting folder that is gone: the debug line only.
  velto_base::logging::CaptureSink log;
  std::filesystem::remove_all(fx.folder());
  append_speaker_move(MoveSnapshot{}, fx.db(), kMeetingId);
  EXPECT_FALSE(std::filesystem::exists(path));
  append_speaker_move(snap, fx.db(), kMeetingId);
  EXPECT_TRUE(log.contains("the moves log was not written"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MoveLog, TheReaderIsStrict) {
  const std::string good =
      R"({"at_ms":1,"by":"turn","track":"system","seq":2,"start_sample":3,"end_sample":4,"words":1,"from":"a","to":"b","text":"c"})";
  // Swaps the first match of `from` in the good line and ends it with a line feed. `from` has to
  // occur there, since `replace` throws when `find` came back with nothing.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s + "\n";
  };
  EXPECT_TRUE(parse_speaker_moves(good + "\n"));
  // The second line stops after 20 bytes with no line feed: the whole line is kept and the tail is
  // reported, not treated as an error.
  const auto torn = parse_speaker_moves(good + "\n" + good.substr(0, 20));
  ASSERT_TRUE(torn);
  EXPECT_TRUE(torn->torn_tail);
  EXPECT_EQ(torn->lines.size(), 1u);
  // 18446744073709551616 is 2^64, one more than a 64-bit count can hold. The other cases are a
  // negative number, a missing key, a wrongly shaped or unknown kind, a key given twice, an array,
  // deep nesting and a blank line.
  for (const std::string& bad : {with("\"seq\":2", "\"seq\":-2"), with("\"seq\":2", "\"seq\":18446744073709551616"),
                                with("\"seq\":2,", ""), with("\"by\":\"turn\"", "\"by\":{\"turn\":null}"),
                                with("\"by\":\"turn\"", "\"by\":\"shout\""), with("\"words\":1", "\"words\":1,\"words\":2"),
                                std::string("[1,2]\n"), std::string(300, '[') + "\n", std::string("\n")}) {
    EXPECT_FALSE(parse_speaker_moves(bad)) << bad;
  }
}

}  // namespace
}  // namespace velto_core::meeting::passes
