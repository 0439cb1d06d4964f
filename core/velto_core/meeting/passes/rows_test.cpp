// The speaker rows the passes make, the locks people's corrections give, and the text window.
#include "velto_core/meeting/passes/rows.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::passes {
namespace {

using store::Attribution;
using store::MeetingTrack;

// A row's local_id is its number plus one, held in 64 bits, so the unknown speaker's 4294967295
// gives 4294967296 where 32 bits would wrap to 0. Free numbers are handed out downwards from
// 4294967294, just below the unknown number; with 4294967294 and 4294967293 taken, the next is
// 4294967292.
TEST(PassRows, NewRowsAndFreeNumbers) {
  const VoiceBank bank = {{"P", "Ana", {}}};
  VoiceMatch accept{speaker::runs::Decision::Accept, "P", 0.9F, std::nullopt};
  const auto linked = speaker_row_new("m", true, 2, accept, bank);
  EXPECT_EQ(linked.speaker, "sys-2");
  EXPECT_EQ(linked.local_id, 3u);
  ASSERT_TRUE(linked.link);
  EXPECT_EQ(linked.link->band, store::LinkBand::Identified);
  EXPECT_FALSE(person_link_of(linked));  // per session: the link is shown, not a fact
  const auto unknown = speaker_row_new("m", true, kUnknownSpeakerNumber, accept, bank);
  EXPECT_EQ(unknown.local_id, 4294967296u);
  EXPECT_FALSE(unknown.link);
  SpeakerAssignment a = speaker_row_new("m", true, 4294967294U, {}, {});
  SpeakerAssignment b = speaker_row_new("m", true, 4294967293U, {}, {});
  EXPECT_EQ(next_free_system_speaker_number({a, b}), 4294967292u);
  EXPECT_EQ(next_free_system_speaker_number({}), 4294967294u);
}

// One utterance per case. The microphone one yields no range although its label is "mic", and the
// sys-5 one yields no pin because its correction carries false, the flag that separates it from
// sys-4.
TEST(PassRows, CorrectionsGiveLocksAndRanges) {
  auto u = [](std::uint64_t start, MeetingTrack track, Attribution a) {
    Utterance x;
    x.track = track;
    x.attribution = std::move(a);
    x.samples = {start, start + 100};
    return x;
  };
  const std::vector<Utterance> us = {u(0, MeetingTrack::System, Attribution::corrected("mic", true)),
                                     u(100, MeetingTrack::Microphone, Attribution::corrected("mic", true)),
                                     u(200, MeetingTrack::System, Attribution::corrected("sys-4", true)),
                                     u(300, MeetingTrack::System, Attribution::corrected("sys-5", false))};
  EXPECT_EQ(mic_corrected_ranges(us), (std::vector<Range>{{0, 100}}));
  EXPECT_EQ(human_label_pins(us), (std::vector<LabelPin>{{4, 200}}));
}

// Here "hello" fills bytes 2 to 7 and "four" bytes 8 to 12. The window 3 to 11 touches both words,
// widens to 2 to 12, and then takes in the outer spaces, giving 0 to 14. With 3 to 8 the end stays
// at 7, since "four" still follows.
TEST(PassRows, TheTextWindowWidensToWholeWords) {
  const std::string text = "  hello four  ";
  ASSERT_EQ(text.size(), 14u);
  EXPECT_EQ(timeline_text_window(text, 3, 11), (std::pair<std::size_t, std::size_t>{0, 14}));
  EXPECT_EQ(timeline_text_window(text, 3, 8), (std::pair<std::size_t, std::size_t>{0, 7}));
  EXPECT_EQ(timeline_text_window(text, 12, 14), (std::pair<std::size_t, std::size_t>{12, 12}));
  EXPECT_EQ(timeline_text_window("one two three", 5, 6), (std::pair<std::size_t, std::size_t>{4, 7}));
}

}  // namespace
}  // namespace velto_core::meeting::passes
