// The serialize and deserialize entry points write and read the golden files as the codecs do.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

using testing::fixture;

TEST(TraceGolden, EntryPointsMatchTheCodecs) {
  const auto dictation = deserialize_dictation_trace(fixture("dictation_trace_full.compact.json"));
  // Stops the test here on a failed read, since the lines below dereference the result.
  ASSERT_TRUE(dictation);
  EXPECT_EQ(serialize_dictation_trace(*dictation).value(), fixture("dictation_trace_full.compact.json"));
  EXPECT_EQ(serialize_dictation_trace_pretty(*dictation).value(), fixture("dictation_trace_full.pretty.json"));

  const auto meeting = deserialize_meeting_trace(fixture("meeting_trace_full.compact.json"));
  ASSERT_TRUE(meeting);
  EXPECT_EQ(serialize_meeting_trace(*meeting).value(), fixture("meeting_trace_full.compact.json"));

  const auto notes = deserialize_meeting_notes_report(fixture("notes_report_full.compact.json"));
  // Two layers are checked: the read succeeded, and it gave a report and not null. That is why the
  // report itself is reached with two stars.
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ(serialize_meeting_notes_report(**notes).value(), fixture("notes_report_full.compact.json"));
  EXPECT_EQ(deserialize_meeting_notes_report(" null ").value(), std::nullopt);

  const MeetingTraces traces{*meeting, **notes};
  const auto text = serialize_meeting_traces(traces).value();
  // The expected text is pasted together from the two golden files, so it matches only if fixture
  // returns them with no trailing newline.
  EXPECT_EQ(text, "{\"meeting\":" + fixture("meeting_trace_full.compact.json") +
                      ",\"notes\":" + fixture("notes_report_full.compact.json") + "}");
  EXPECT_EQ(deserialize_meeting_traces(text).value(), traces);
  // Absent parts are written as null and never left out, while the reader below also takes them as
  // missing.
  EXPECT_EQ(serialize_meeting_traces({}).value(), "{\"meeting\":null,\"notes\":null}");
  EXPECT_EQ(deserialize_meeting_traces("{}").value(), MeetingTraces{});
}

}  // namespace
}  // namespace velto_core::trace
