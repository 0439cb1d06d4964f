// The golden files pin every record's compact, pretty and positional forms. The positional
// files hold the same records as the compact ones, nested records as arrays too.
#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/test_support.hpp"

namespace velto_core::trace {
namespace {

using testing::fixture;

template <class T>
T read_ok(const std::string& name) {
  // A file that does not parse is recorded as a failure naming the file and its error, but the
  // test goes on with a default T, so later comparisons in the same check may fail too.
  auto r = velto_base::json::from_text<T>(fixture(name));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

template <class T>
void check_golden(const std::string& stem, bool has_positional) {
  // The stem is added to every failure below, as one test runs this check for two record sets.
  SCOPED_TRACE(stem);
  const T record = read_ok<T>(stem + ".compact.json");
  // Output is compared with the whole file, so a changed member order, spacing or number form
  // fails even where the text would still parse to the same record.
  EXPECT_EQ(velto_base::json::to_text(record, velto_base::json::Style::Compact).value(), fixture(stem + ".compact.json"));
  EXPECT_EQ(velto_base::json::to_text(record, velto_base::json::Style::Pretty).value(), fixture(stem + ".pretty.json"));
  EXPECT_EQ(read_ok<T>(stem + ".pretty.json"), record);
  // Positional text is only read here, never written: it must give the same record as the compact
  // file.
  if (has_positional) {
    EXPECT_EQ(read_ok<T>(stem + ".positional.json"), record);
  }
}

TEST(TraceGolden, DictationTrace) {
  check_golden<DictationTrace>("dictation_trace_full", true);
  check_golden<DictationTrace>("dictation_trace_minimal", false);
}

TEST(TraceGolden, MeetingTrace) {
  check_golden<MeetingTrace>("meeting_trace_full", true);
  check_golden<MeetingTrace>("meeting_trace_minimal", false);
}

TEST(TraceGolden, MeetingNotesReport) {
  check_golden<MeetingNotesReport>("notes_report_full", true);
  check_golden<MeetingNotesReport>("notes_report_minimal", false);
}

TEST(TraceGolden, EntryPointsMatchTheCodecs) {
  const auto dictation = deserialize_dictation_trace(fixture("dictation_trace_full.compact.json"));
  // The lines below dereference the result, so the test has to stop here if reading failed.
  ASSERT_TRUE(dictation);
  EXPECT_EQ(serialize_dictation_trace(*dictation).value(), fixture("dictation_trace_full.compact.json"));
  EXPECT_EQ(serialize_dictation_trace_pretty(*dictation).value(), fixture("dictation_trace_full.pretty.json"));

  const auto meeting = deserialize_meeting_trace(fixture("meeting_trace_full.compact.json"));
  ASSERT_TRUE(meeting);
  EXPECT_EQ(serialize_meeting_trace(*meeting).value(), fixture("meeting_trace_full.compact.json"));

  const auto notes = deserialize_meeting_notes_report(fixture("notes_report_full.compact.json"));
  // A report has two layers to check: the reading may fail, and a successful reading may still
  // hold no report.
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ(serialize_meeting_notes_report(**notes).value(), fixture("notes_report_full.compact.json"));
  EXPECT_EQ(deserialize_meeting_notes_report(" null ").value(), std::nullopt);

  const MeetingTraces traces{*meeting, **notes};
  const auto text = serialize_meeting_traces(traces).value();
  // Both records are embedded exactly as they are written alone, so the expected text can be
  // spliced from their compact files.
  EXPECT_EQ(text, "{\"meeting\":" + fixture("meeting_trace_full.compact.json") +
                      ",\"notes\":" + fixture("notes_report_full.compact.json") + "}");
  EXPECT_EQ(deserialize_meeting_traces(text).value(), traces);
  // Writing keeps both names with null for an absent record, while reading also accepts an object
  // without them.
  EXPECT_EQ(serialize_meeting_traces({}).value(), "{\"meeting\":null,\"notes\":null}");
  EXPECT_EQ(deserialize_meeting_traces("{}").value(), MeetingTraces{});
}

}  // namespace
}  // namespace velto_core::trace
