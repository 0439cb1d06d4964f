// The names speakers are shown under.
#include "velto_core/meeting/speaker_labels.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting {
namespace {

using store::Attribution;
using store::MeetingTrack;
using store::SpeakerAssignment;
using store::SpeakerRetention;

// Numbers are read as 64-bit values and the step to N+1 stops at the top: 18446744073709551614 and
// 18446744073709551615 both show as Speaker 18446744073709551615, while 18446744073709551616 does
// not fit and is shown as it is.
TEST(SpeakerLabels, LabelTexts) {
  struct Case {
    const char* label;
    const char* shown;
  } cases[] = {{"mic", "Ann"},          {"sys-0", "Speaker 1"},          {"sys-+4", "Speaker 5"},
               {"sys-4294967295", "Unknown speaker"}, {"sys-004294967295", "Unknown speaker"}, {"sys-x", "sys-x"},
               {"guest", "guest"}, {"sys-18446744073709551614", "Speaker 18446744073709551615"},
               {"sys-18446744073709551615", "Speaker 18446744073709551615"}, {"sys-18446744073709551616", "sys-18446744073709551616"}};
  for (const auto& c : cases) EXPECT_EQ(speaker_label_text(c.label, "Ann"), c.shown) << c.label;
  // The placeholder is one exact number: a plus sign before it changes nothing, and the value one
  // below it is an ordinary speaker.
  EXPECT_TRUE(is_unknown_speaker_label("sys-+4294967295"));
  EXPECT_FALSE(is_unknown_speaker_label("sys-4294967294"));
}

TEST(SpeakerLabels, RowsNamesAndOrder) {
  // sys-7 spoke first, so it shows as Speaker 1 by its place here and not as the Speaker 8 its own
  // number would give.
  const std::vector<std::string> order = {"sys-7", "sys-2"};
  // The rows cover a display name (Dana), names that come from a linked person (Eve, Fay), and a
  // microphone row with no name, for which the user's name must still show.
  const std::vector<SpeakerAssignment> rows = {
      {"m", 0, "mic", std::nullopt, SpeakerRetention::PerSession, std::nullopt, std::nullopt},
      {"m", 1, "sys-7", "Dana", SpeakerRetention::PerSession, std::nullopt, std::nullopt},
      {"m", 2, "sys-2", std::nullopt, SpeakerRetention::Persistent, store::PersonLink{"p", "Eve", store::LinkBand::Identified}, std::nullopt},
      {"m", 3, "sys-9", std::nullopt, SpeakerRetention::PerSession, store::PersonLink{"q", "Fay", store::LinkBand::Identified}, std::nullopt},
  };
  struct Case {
    Attribution who;
    const char* with_rows;
    const char* without_rows;
  } cases[] = {
      {Attribution::provisional(MeetingTrack::Microphone), "Me", "Me"},
      {Attribution::provisional(MeetingTrack::System), "Unknown speaker", "Unknown speaker"},
      {Attribution::attributed("sys-7"), "Dana", "Speaker 1"},
      {Attribution::corrected("sys-2", true), "Eve", "Speaker 2"},
      {Attribution::attributed("sys-9"), "Fay", "Speaker 10"},
      {Attribution::attributed("sys-4294967295"), "Unknown speaker", "Unknown speaker"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speaker_row_for_label(c.who, rows, order, "Me"), c.with_rows) << c.with_rows;
    // Without rows the order decides; sys-9 is not in it, so its own number gives Speaker 10.
    EXPECT_EQ(speaker_row_for_label(c.who, {}, order, "Me"), c.without_rows) << c.without_rows;
  }
}

}  // namespace
}  // namespace velto_core::meeting
