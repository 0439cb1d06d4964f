/*
 * Exercises the meeting trace from both ends: records go out through append_trace_line and come
 * back through read_trace_file or parse_trace_lines. The tests cover two threads sharing one
 * trace, a file that can't be opened, a device that refuses writes, and malformed input. The
 * failure tests put a CaptureSink in place first, then count the warnings it caught.
 */
#include "velto_core/meeting/tracks/trace_file.hpp"

#include <fcntl.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::meeting::tracks {
namespace {

struct Line {
  std::uint64_t seq = 0;
  std::string text;
};
constexpr auto kLineFields =
    velto_base::json::Fields{velto_base::json::req("seq", &Line::seq), velto_base::json::req("text", &Line::text)};

}  // namespace
}  // namespace velto_core::meeting::tracks

// The codec is declared at global scope, so both namespaces close above and reopen below; the
// qualified name still reaches Line inside the unnamed namespace.
VELTO_JSON_CODEC(velto_core::meeting::tracks::Line);
VELTO_JSON_RECORD(velto_core::meeting::tracks::Line, "struct Line", velto_core::meeting::tracks::kLineFields)

namespace velto_core::meeting::tracks {
namespace {

constexpr std::string_view kStopped = "the meeting's local trace stopped; the meeting continues without it";

TEST(MeetingTraceFile, AppendsWholeLinesAfterWhatIsThere) {
  velto_base::testing::TempDir dir;
  // The temporary stream closes at the end of this statement, so the old line is on disk before
  // the trace opens the file.
  std::ofstream(dir.path() / "asr-trace.jsonl") << "{\"old\":1}\n";
  auto clock = std::make_shared<ManualMeetingClock>(5000);
  auto trace = open_meeting_trace_file(dir.path(), "asr-trace.jsonl", clock, 4000);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->next_seq(), 1u);
  EXPECT_EQ(trace->next_seq(), 2u);
  EXPECT_EQ(trace->session_clock_now(), 1000u);
  // The clock now reads 10, before the start at 4000; an unsigned difference would wrap, so 0 is
  // expected.
  clock->set(10);
  EXPECT_EQ(trace->session_clock_now(), 0u);
  std::thread a([&] {
    // Here seq marks the writer, not the order: 1 goes with 3000 letters and 2 with 5000, so a
    // mixed line would show as a wrong length.
    for (int i = 0; i < 200; ++i) append_trace_line(*trace, Line{1, std::string(3000, 'a')});
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) append_trace_line(*trace, Line{2, std::string(5000, 'b')});
  });
  a.join();
  b.join();
  auto lines = read_trace_file(dir.path() / "asr-trace.jsonl");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_FALSE(lines->torn_tail);
  // One old line plus 200 from each thread. The loop below starts at 1 because the old line has
  // neither seq nor text.
  ASSERT_EQ(lines->lines.size(), 401u);
  for (std::size_t i = 1; i < lines->lines.size(); ++i) {
    auto l = velto_base::json::read<Line>(lines->lines[i]);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text.size(), l->seq == 1 ? 3000u : 5000u);
  }
}

TEST(MeetingTraceFile, OpeningInAMissingFolderIsOneWarning) {
  velto_base::logging::CaptureSink logs;
  velto_base::testing::TempDir dir;
  EXPECT_FALSE(open_meeting_trace_file(dir.path() / "gone", "speaker-trace.jsonl", nullptr, 0));
  const auto events = logs.find("the meeting's local trace could not be created; the meeting continues without it");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("file"), "speaker-trace.jsonl");
}

TEST(MeetingTraceFile, AWriteFailureStopsTheTraceWithOneWarning) {
  velto_base::logging::CaptureSink logs;
  // /dev/full opens normally but fails each write with "no space left".
  LocalTraceFile full(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full", nullptr, 0);
  for (int i = 0; i < 1001; ++i) append_trace_line(full, Line{full.next_seq(), "x"});
  EXPECT_FALSE(full.live());
  const auto events = logs.find(kStopped);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("file"), "/dev/full");
  // A number taken while stopped is used up all the same.
  EXPECT_EQ(full.next_seq(), 1002u);
}

TEST(MeetingTraceFile, ReadingIsStrict) {
  struct Case {
    std::string bytes;
    bool ok;
    std::size_t lines;
    bool torn;
  };
  const Case cases[] = {
      {"", true, 0, false},
      {"{\"a\":1}\n{\"b\":[]}\n", true, 2, false},
      {"{\"a\":1}\n{\"b\":", true, 1, true},
      {"{\"a\":1}\n[1]\n", false, 0, false},
      {"{\"a\":1}\n\n", false, 0, false},
      {"{\"a\":1} x\n", false, 0, false},
      {std::string(300, '[') + "\n", false, 0, false},
  };
  for (const auto& c : cases) {
    auto r = parse_trace_lines(c.bytes);
    ASSERT_EQ(r.has_value(), c.ok) << c.bytes;
    // A refused input has no value to inspect, so the counts in its row are never compared.
    if (!r) continue;
    EXPECT_EQ(r->lines.size(), c.lines) << c.bytes;
    EXPECT_EQ(r->torn_tail, c.torn) << c.bytes;
  }
  EXPECT_EQ(parse_trace_lines("{}\n[1]\n").error().rfind("line 2: ", 0), 0u);
}

}  // namespace
}  // namespace velto_core::meeting::tracks
