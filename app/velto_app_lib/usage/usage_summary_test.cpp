/*
 * Checks the usage numbers at two levels. Hand-built dictation samples and meetings go straight
 * into summarize_usage with a fixed clock, so that every expected figure can be worked out from
 * the rows. The usage_summary command is then run against a real meeting store to see which
 * meetings reach the summary. Between the two, everything_local is tried on a config changed one
 * setting at a time, and the start of the JSON text is compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/usage/usage_summary.hpp"
#include "velto_base/json/value.hpp"

namespace velto_app_lib::usage {
namespace {

using velto_core::history::UsageSample;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kHour = 3'600'000;
// 2026-01-10T00:00:00Z, a day boundary in UTC.
constexpr std::uint64_t kMidnight = 1'768'003'200'000;

// Takes time and words first because the rows vary in those; the sample itself holds the two
// optional durations first. A duration left out stays empty, which is not the same as a measured
// 0.
UsageSample at(std::uint64_t t, std::uint32_t words, std::optional<std::uint64_t> e2e = std::nullopt,
               std::optional<std::uint64_t> cleanup = std::nullopt) {
  return UsageSample{e2e, cleanup, t, words};
}

// With now at noon and 3 days asked for, the window is today and the two days before, and the
// previous window is the 3 days before that. The first row, 5 days back, falls on the earliest day
// of the previous window.
TEST(UsageSummary, WindowsRecordsAndMediansOverLocalDays) {
  const std::uint64_t now = kMidnight + 12 * kHour;
  std::vector<UsageSample> rows = {
      at(kMidnight - 5 * kDay + 9 * kHour, 5),  // the previous window's first day
      at(kMidnight - 2 * kDay + 9 * kHour, 10, 300, 400),
      at(kMidnight - 1 * kDay + 17 * kHour, 10, 100),
      at(kMidnight + 9 * kHour, 7, 101),
      at(kMidnight + 9 * kHour + 1, 1, std::nullopt, 50),
  };
  std::vector<CompleteMeeting> meetings = {{kMidnight - kDay, 60'000}, {kMidnight - 10 * kDay, 60'000}};
  auto s = summarize_usage(rows, meetings, rows.front().inserted_at_unix_ms, now, 0, 3);
  EXPECT_EQ(s.dictations, 4u);
  // 10 + 10 + 7 + 1; the 5 words of the previous window stay out.
  EXPECT_EQ(s.words, 28u);
  EXPECT_EQ(s.meetings, 1u);
  EXPECT_EQ(s.lifetime_meetings, 2u);
  ASSERT_EQ(s.week.size(), 3u);
  EXPECT_EQ(s.week[0].day_unix_ms, kMidnight - 2 * kDay + 12 * kHour);
  EXPECT_EQ(s.week[2].dictations, 2u);
  // History began before the previous window's first day: its count is given.
  EXPECT_EQ(s.previous_dictations, 1u);
  // Speech-to-text samples 0 (cleanup longer than the whole), 100 and 101: the median is 100.
  EXPECT_EQ(s.speech_to_text_ms, 100u);
  // With an even number of samples the median is the mean of the middle two: (50 + 400) / 2 = 225.
  EXPECT_EQ(s.cleanup_ms, 225u);
  EXPECT_EQ(s.biggest_day->words, 10u);
  EXPECT_EQ(s.biggest_day->day_unix_ms, kMidnight - 2 * kDay + 12 * kHour);  // the earlier of two equal days
  // The three days ending today; the row 5 days back stands apart because the two days after it
  // are empty.
  EXPECT_EQ(s.longest_run->first, 3u);
  // Counted over all rows, not just the window: hour 9 has the row 5 days back, the one 2 days
  // back and today's two, against one at hour 17.
  EXPECT_EQ(s.busiest_hour, (std::pair<std::uint8_t, std::uint32_t>(9, 4)));
  EXPECT_EQ(s.longest_meeting->started_at_unix_ms, kMidnight - 10 * kDay);  // equal lengths: the earlier
  EXPECT_TRUE(s.counted_a_full_day);

  // An offset moves a late dictation to the next local day and hour 0.
  auto east = summarize_usage({at(kMidnight - kDay + 22 * kHour + kHour / 2, 1)}, {}, std::nullopt, now, 120, 1);
  EXPECT_EQ(east.dictations, 1u);
  EXPECT_EQ(east.busiest_hour->first, 0);
  // 03:00 UTC at -300 minutes is 22:00 of the day before. Asking for 0 days still gives a chart of
  // one day, and without an oldest time there is no previous count.
  auto west = summarize_usage({at(kMidnight + 3 * kHour, 1)}, {}, std::nullopt, now, -300, 0);
  EXPECT_EQ(west.week.size(), 1u);
  EXPECT_EQ(west.busiest_hour->first, 22);
  EXPECT_EQ(west.previous_dictations, std::nullopt);
}

TEST(UsageSummary, EverythingLocalNeedsTelemetryOffToo) {
  velto_core::config::AppConfig c;
  c.meeting_assistant_access = velto_core::config::MeetingAssistantAccess::Off;
  c.cleanup_mode = velto_core::config::CleanupMode::Local;
  c.telemetry_enabled = true;
  EXPECT_FALSE(everything_local(c));
  c.telemetry_enabled = false;
  EXPECT_TRUE(everything_local(c));
  c.cleanup_mode = velto_core::config::CleanupMode::Cloud;
  EXPECT_FALSE(everything_local(c));
  auto empty = summarize_usage({}, {}, std::nullopt, kMidnight, 0, 2);
  // An empty optional is sent as null, and the flat lifetime fields become a nested object. The
  // cut at 120 characters falls inside that object's third key.
  EXPECT_EQ(velto_base::json::to_text(empty).value().substr(0, 120),
            std::string(R"({"dictations":0,"words":0,"meetings":0,"meetingMs":0,"previousDictations":null,)"
                        R"("lifetime":{"dictations":0,"words":0,"meetings":0},"week":[{"da)")
                .substr(0, 120));
}

// The command counts the store's complete meetings; before any meeting there is no meetings
// folder, and asking does not make one.
class UsageCommand : public meeting::library::testing::LibraryFixture {
 protected:
  UsageCommand() { register_usage_commands(registry_); }
  // Uses EXPECT rather than ASSERT because gtest's fatal checks need a function returning void. A
  // missing field therefore fails the test and yields 0.
  std::uint64_t lifetime_meetings() {
    auto reply = run("usage_summary", R"({"days":7,"utcOffsetMinutes":0})");
    EXPECT_TRUE(reply) << reply.error();
    auto v = velto_base::json::parse(reply.value_or("{}"));
    const auto* lifetime = v ? v->find("lifetime") : nullptr;
    const auto* meetings = lifetime ? lifetime->find("meetings") : nullptr;
    EXPECT_TRUE(meetings) << reply.value_or("");
    return meetings ? meetings->as_unsigned() : 0;
  }
};

// The order matters: the empty store has to be asked before the first sample meeting is added, or
// the missing folder could not be observed.
TEST_F(UsageCommand, CountsTheStoresCompleteMeetings) {
  const auto dir = meeting::meetings_dir(app());
  ASSERT_TRUE(dir);
  EXPECT_EQ(lifetime_meetings(), 0u);
  EXPECT_FALSE(std::filesystem::exists(*dir));
  add_sample_meeting(1);
  // A meeting still recording is not counted.
  const auto recording = add_sample_meeting(2);
  ASSERT_TRUE(store().update_meeting(
      recording, [](velto_core::meeting::store::MeetingRecord& row) { row.state = velto_core::meeting::store::MeetingState::recording(); }));
  EXPECT_EQ(lifetime_meetings(), 1u);
}

}  // namespace
}  // namespace velto_app_lib::usage
