// The golden files pin every record's compact, pretty and positional forms. The positional
// files hold the same records as the compact ones, nested records as arrays too. The entry
// points are checked against the same files in golden_entry_points_test.cpp.
#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

using testing::fixture;

template <class T>
T read_ok(const std::string& name) {
  auto r = velto_base::json::from_text<T>(fixture(name));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

template <class T>
void check_golden(const std::string& stem, bool has_positional) {
  SCOPED_TRACE(stem);
  const T record = read_ok<T>(stem + ".compact.json");
  EXPECT_EQ(velto_base::json::to_text(record, velto_base::json::Style::Compact).value(), fixture(stem + ".compact.json"));
  EXPECT_EQ(velto_base::json::to_text(record, velto_base::json::Style::Pretty).value(), fixture(stem + ".pretty.json"));
  EXPECT_EQ(read_ok<T>(stem + ".pretty.json"), record);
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

}  // namespace
}  // namespace velto_core::trace
