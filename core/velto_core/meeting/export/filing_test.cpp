// Filing a meeting under a project and tags, and the sentence about a finished meeting.
#include "velto_core/meeting/export/filing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/export/summary_line.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_core::meeting::export_ {
namespace {

// Runs each test against a real meeting database in its own temporary directory, so the filing
// functions are checked together with the store's lookups and updates.
class MeetingFiling : public ::testing::Test {
 protected:
  MeetingFiling() : store_(*store::open_meeting_database(dir_.path())) {}
  std::string add(int n, std::optional<std::string> project, std::vector<std::string> tags = {}) {
    store::MeetingRecord r;
    // Zero padding keeps every id at 26 characters, and different numbers give different ids.
    r.id = fmt::format("01J{:023}", n);
    r.started_at_unix_ms = static_cast<std::uint64_t>(n);
    r.filing = {std::move(project), std::move(tags)};
    EXPECT_TRUE(store_->insert_meeting(r));
    return r.id;
  }
  // Must stay declared before store_: the constructor opens the database from this path, and
  // reverse destruction releases store_ before the directory object goes.
  velto_base::testing::TempDir dir_;
  std::shared_ptr<store::MeetingDatabase> store_;
};

TEST_F(MeetingFiling, ProjectsFoldOntoTheSpellingInUse) {
  const auto a = add(1, std::nullopt);
  add(2, "alpha team");
  // The tab and outer spaces collapse to "Alpha Team", which then matches the other meeting's
  // "alpha team" and takes its spelling.
  EXPECT_EQ(*set_project_filing(*store_, a, "  Alpha \t Team "), "alpha team");
  // Whitespace alone is no error; it clears the project.
  EXPECT_EQ(*set_project_filing(*store_, a, "   "), std::nullopt);
  EXPECT_EQ(*set_project_filing(*store_, a, std::string(60, 'p')), std::string(60, 'p'));
  const auto too_long = set_project_filing(*store_, a, std::string(61, 'p'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(filing_error_text(std::get<FilingError>(too_long.error())), "Keep a project name to 60 characters or fewer.");
  // Its own project does not count: retyping it in another case changes its spelling.
  const auto b = add(3, "Beta");
  EXPECT_EQ(*set_project_filing(*store_, b, "BETA"), "BETA");
  // No meeting 9 was added. The name itself is valid, so the failure comes from the store and the
  // variant holds its error rather than a FilingError.
  const auto gone = set_project_filing(*store_, fmt::format("01J{:023}", 9), "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(std::get<store::MeetingStoreError>(gone.error()).kind, store::MeetingStoreError::Kind::NoMeeting);
}

TEST_F(MeetingFiling, Tags) {
  EXPECT_EQ(*validate_tags({"Ops", "ops", "OPS "}), std::vector<std::string>{"Ops"});
  std::vector<std::string> eleven;
  for (int i = 0; i < 10; ++i) eleven.push_back("t" + std::to_string(i));
  // Eleven typed tags, but "T0" repeats "t0" and is dropped before the count, leaving ten.
  // Changing it to "t10" below makes eleven distinct ones.
  eleven.push_back("T0");
  EXPECT_EQ(validate_tags(eleven)->size(), 10u);
  eleven.back() = "t10";
  EXPECT_EQ(validate_tags(eleven).error(), FilingError::TooManyTags);
  // The blank tag comes before the overlong one, so its error is the one returned.
  EXPECT_EQ(validate_tags({"a", " ", std::string(40, 'x')}).error(), FilingError::EmptyTag);
  EXPECT_EQ(validate_tags({std::string(33, 'x')}).error(), FilingError::TagTooLong);
  const auto a = add(1, std::nullopt);
  add(2, std::nullopt, {"OPS"});
  // "ops" takes the spelling of the second meeting; "new" matches nothing and stays as typed.
  EXPECT_EQ(*set_tags_filing(*store_, a, {"ops", "new"}), (std::vector<std::string>{"OPS", "new"}));
}

// Checks the sentence piece by piece: duration, sides, transcription speed, outcomes, then notes.
// Without a meeting trace there is no sentence at all.
TEST(MeetingSummaryLine, FromTheTraces) {
  trace::MeetingTraces traces;
  EXPECT_FALSE(meeting_summary_line(traces));
  trace::MeetingTrace t;
  t.duration_bucket_ms = 42 * 60'000;
  t.track_count = 2;
  trace::TrackAsrStats fast;
  fast.audio_ms = 1000;
  // A tenth of the audio's length, well inside what reads as "kept up".
  fast.decode_wall_ms = 100;
  t.tracks = {fast, fast};
  traces.meeting = t;
  trace::MeetingNotesReport report;
  report.state = trace::NotesState::Written;
  // Shown in whole seconds, so 12'400 ms reads as 12 s.
  report.wall_ms = 12'400;
  report.model = trace::ModelPlacement{"m", "vulkan"};
  traces.notes = report;
  EXPECT_EQ(*meeting_summary_line(traces), "42 min, both sides, transcription kept up, notes in 12 s on the graphics card.");
  struct Case {
    std::uint64_t duration;
    std::uint64_t decode_wall;  // of 1000 ms of audio
    std::vector<trace::MeetingOutcome> outcomes;
    const char* line;
  } cases[] = {
      {59'999, 900, {}, "under a minute, one side."},
      {60'000, 1000, {}, "1 min, one side, transcription fell behind."},
      {60'000, 100, {{trace::MeetingOutcome::AsrBehind{}}}, "1 min, one side, transcription fell behind."},
      {60'000, 100, {{trace::MeetingOutcome::SpeakerUnavailable{"x"}}, {trace::MeetingOutcome::TrackLost{}}, {trace::MeetingOutcome::SpoolFailed{}}},
       "1 min, one side, transcription kept up, voices could not be told apart, one side dropped out, audio recording is incomplete."},
  };
  // The table walks the borders. One millisecond short of a minute has its own wording. Decoding
  // 1000 ms of audio in 900 ms says nothing about speed, in 1000 ms it fell behind, and in 100 ms
  // it kept up. An AsrBehind outcome overrides a fast decode, and several outcomes are listed
  // after the speed.
  for (const auto& c : cases) {
    trace::MeetingTrace m;
    m.duration_bucket_ms = c.duration;
    m.track_count = 1;
    trace::TrackAsrStats s;
    s.audio_ms = 1000;
    s.decode_wall_ms = c.decode_wall;
    m.tracks = {s};
    m.outcomes = c.outcomes;
    EXPECT_EQ(*meeting_summary_line({m, std::nullopt}), c.line);
  }
  report.wall_ms = 999;
  report.model = trace::ModelPlacement{"m", "cpu"};
  traces.notes = report;
  // `traces` still holds the first meeting, so only the ending is compared: 999 ms stays below a
  // second, and "cpu" reads as the processor.
  EXPECT_TRUE(meeting_summary_line(traces)->ends_with("notes in under a second on the processor."));
}

}  // namespace
}  // namespace velto_core::meeting::export_
