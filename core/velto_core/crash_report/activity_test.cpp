/*
 * Tests the marker's text form, the guards that move the activity counters, and the thread that
 * writes the marker file. The counters and the thread belong to the process, so the tests share
 * them, and each guard has to be gone when its test ends. The file is written by another thread,
 * so its content is polled for.
 */
#include "velto_core/crash_report/activity.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::crash_report {
namespace {

TEST(RunMarker, ReadsTheCompactFormAndRefusesBrokenOnes) {
  const RunMarker m{42, "2.10.4+abc1234", trace::Capability::Both};
  EXPECT_EQ(write_run_marker(m), R"({"pid":42,"build":"2.10.4+abc1234","capability":"both"})");
  EXPECT_EQ(read_run_marker(write_run_marker(m)), m);
  // Order, surrounding spaces and unknown members do not matter.
  EXPECT_EQ(read_run_marker(R"( {"capability":"idle","extra":[1],"build":"b","pid":1} )"),
            (RunMarker{1, "b", trace::Capability::Idle}));
  // In turn: no capability, an unknown one, text after the object, a repeated pid, a negative pid,
  // and no text at all.
  for (const char* bad : {R"({"pid":1,"build":"b"})", R"({"pid":1,"build":"b","capability":"busy"})",
                          R"({"pid":1,"build":"b","capability":"idle"}{})", R"({"pid":1,"pid":2,"build":"b","capability":"idle"})",
                          R"({"pid":-1,"build":"b","capability":"idle"})", ""}) {
    EXPECT_FALSE(read_run_marker(bad).has_value()) << bad;
  }
}

TEST(ActivityGuard, CountersGiveTheCapabilityAndAReplacementNeverDropsToZero) {
  EXPECT_EQ(current_capability(), trace::Capability::Idle);
  {
    ActivityGuard meeting(meeting_activity());
    EXPECT_EQ(current_capability(), trace::Capability::Meeting);
    ActivityGuard dictation(dictation_activity());
    EXPECT_EQ(current_capability(), trace::Capability::Both);
    // The temporary raises the counter to 2, then the assignment lowers it to 1 for the guard it
    // replaces. The emptied temporary lowers nothing when it is destroyed.
    dictation = ActivityGuard(dictation_activity());
    EXPECT_EQ(dictation_activity().load(), 1u);
    dictation.release();
    EXPECT_EQ(current_capability(), trace::Capability::Meeting);
  }
  EXPECT_EQ(current_capability(), trace::Capability::Idle);
}

using velto_base::testing::read_file;

// Waits (bounded) until the marker file says `want`.
bool marker_becomes(const std::filesystem::path& file, trace::Capability want) {
  // 500 tries, 10 ms apart, make about five seconds at most.
  for (int i = 0; i < 500; ++i) {
    auto m = read_run_marker(read_file(file));
    if (m && m->capability == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The marker thread is one per process: this is the only test that starts it.
TEST(ActivityMarker, HandsBackThePreviousRunAndFollowsTheCapability) {
  velto_base::testing::TempDir dir;
  const auto crashes = dir.path() / "crashes";
  std::filesystem::create_directories(crashes);
  // The old marker says meeting, so finding idle later proves that the new thread has written.
  std::ofstream(crashes / "activity.json") << R"({"pid":7,"build":"2.10.3+old","capability":"meeting","x":1})";
  auto previous = start_activity_marker(crashes, "2.10.4+new");
  EXPECT_EQ(previous, (RunMarker{7, "2.10.3+old", trace::Capability::Meeting}));
  const auto file = crashes / "activity.json";
  ASSERT_TRUE(marker_becomes(file, trace::Capability::Idle));
  EXPECT_EQ(read_run_marker(read_file(file))->pid, static_cast<std::uint32_t>(::getpid()));
  {
    ActivityGuard meeting(meeting_activity());
    // Each state is awaited before the next change, since the thread may fold quick changes into
    // one write.
    ASSERT_TRUE(marker_becomes(file, trace::Capability::Meeting));
    ActivityGuard dictation(dictation_activity());
    ASSERT_TRUE(marker_becomes(file, trace::Capability::Both));
  }
  // The guards go in reverse order, so meeting alone may be written for a moment before idle.
  ASSERT_TRUE(marker_becomes(file, trace::Capability::Idle));
  EXPECT_FALSE(std::filesystem::exists(crashes / "activity.json.tmp"));
  // A second start reads this run's own marker and starts nothing.
  EXPECT_EQ(start_activity_marker(crashes, "x")->pid, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace velto_core::crash_report
