/*
 * Checks how a meeting trace is read from JSON: which text is refused and with what message, and
 * which values fill in for members left out. trace_with builds an object from the required members
 * plus extra ones, while positional builds the same record as an array. Refused text goes to
 * expect_errors; accepted text is compared with a MeetingTrace built by hand or with another read.
 */
#include "velto_core/trace/meeting_trace.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

// The required members, without an outcome.
const std::string kRequired = testing::meeting_required_members() + ",\"outcomes\":[]";

// The extra text is pasted straight after the last required member, so it must be empty or begin
// with its own comma.
std::string trace_with(const std::string& extra) { return "{" + kRequired + extra + "}"; }

using testing::expect_errors;

// Joins the first n table entries into an array: positional(2) gives ["meeting_complete",0]. The
// table has 28 entries, one more than the record's 27 elements, so the last acts as a surplus
// value. A larger n would index past the table.
std::string positional(std::size_t n) {
  const char* values[] = {"\"meeting_complete\"", "0", "0", "1", "0", "false", "null", "[]", "null", "0", "0", "null",
                          "[]", "null", "[]", "null", "[0,0]", "[0,0]", "[false,false]", "[]", "null", "[]", "[]",
                          "null", "null", "null", "null", "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(values[i]);
  return out + "]";
}

TEST(MeetingTraceReading, RefusesWhatTheRecordCannotHold) {
  const std::string without_gaps = "{\"event\":\"e\",\"duration_bucket_ms\":0,\"paused_bucket_ms\":0,\"track_count\":1,"
                                   "\"speaker_count\":0,\"outcomes\":[],\"stream_rebuilds\":0}";
  // A bad value is reported when it is met, so {"track_count":-1} gives the range error although
  // other required members are absent too. For a short array the message names the first position
  // that may not be left out: after 5 or 6 elements that is 7, since positions 5 and 6 have
  // defaults.
  expect_errors<MeetingTrace>({
      {without_gaps, "missing field `gaps`"},
      {"{}", "missing field `event`"},
      {trace_with(",\"event\":\"meeting_complete\""), "duplicate field `event`"},
      {"{" + kRequired.substr(0, kRequired.find("\"track_count\":2")) + "\"track_count\":256}",
       "invalid value: integer `256`, expected u8"},
      {"{\"track_count\":-1}", "invalid value: integer `-1`, expected u8"},
      {"{\"track_count\":3.0}", "invalid type: floating point `3.0`, expected u8"},
      {"{\"speaker_count\":256}", "invalid value: integer `256`, expected u8"},
      {"{\"gaps\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {trace_with(",\"tap_drops\":[1]"), "invalid length 1, expected an array of length 2"},
      {trace_with(",\"asr_tap_drops\":[1,2,3]"), "invalid length 3, expected an array of length 2"},
      {trace_with(",\"tap_drops\":null"), "invalid type: null, expected an array of length 2"},
      {trace_with(",\"feed_cut_off\":[0,1]"), "invalid type: integer `0`, expected a boolean"},
      {trace_with(",\"resources\":null"), "invalid type: null, expected a sequence"},
      {trace_with(",\"tracks\":{}"), "invalid type: map, expected a sequence"},
      {trace_with(",\"started_from\":\"desk\""),
       "unknown variant `desk`, expected one of `window`, `tray`, `chord`, `calendar`, `scheduled`"},
      {trace_with(",\"input_transport\":\"wifi\""),
       "unknown variant `wifi`, expected one of `built_in`, `usb`, `bluetooth`, `iphone`, `virtual`, `other`"},
      {trace_with(",\"input_rank\":256"), "invalid value: integer `256`, expected u8"},
      {positional(11), "invalid length 11, expected struct MeetingTrace with 27 elements"},
      {positional(5), "invalid length 7, expected struct MeetingTrace with 27 elements"},
      {positional(6), "invalid length 7, expected struct MeetingTrace with 27 elements"},
      {positional(28), "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct MeetingTrace"},
      {"\"meeting_complete\"", "invalid type: string \"meeting_complete\", expected struct MeetingTrace"},
      {"null", "invalid type: null, expected struct MeetingTrace"},
  });
}

TEST(MeetingTraceReading, OnlyTheRequiredMembersGiveTheDefaults) {
  // Member names are case sensitive, so Started_From counts as unknown and is skipped, as is the
  // nested value of newer.
  const auto trace = deserialize_meeting_trace(trace_with(",\"Started_From\":\"tray\",\"newer\":{\"x\":[1,{}]}"));
  ASSERT_TRUE(trace) << trace.error().text();
  MeetingTrace expected;
  expected.duration_bucket_ms = 60000;
  expected.track_count = 2;
  expected.speaker_count = 1;
  EXPECT_EQ(*trace, expected);

  for (const char* key : {"machine", "asr", "echo", "asr_engine", "speaker_lane", "started_from", "engine_id",
                          "rss_settled_mb", "input_rank", "input_transport"}) {
    EXPECT_EQ(deserialize_meeting_trace(trace_with(",\"" + std::string(key) + "\":null")).value(), expected) << key;
  }
  // Twelve elements are the shortest array accepted; positions 12 to 26 then take the same values
  // that the longer array spells out.
  EXPECT_EQ(velto_base::json::from_text<MeetingTrace>(positional(12)).value(), velto_base::json::from_text<MeetingTrace>(positional(27)).value());
  EXPECT_EQ(velto_base::json::from_text<std::optional<MeetingTrace>>(" null ").value(), std::nullopt);
  // The duration is 2^64-1, which a detour through double would round up to 2^64. The gaps value
  // is the largest u32; one more is refused in the test above.
  const auto largest = deserialize_meeting_trace(
      "{\"event\":\"e\",\"duration_bucket_ms\":18446744073709551615,\"paused_bucket_ms\":0,\"track_count\":1,"
      "\"speaker_count\":0,\"outcomes\":[],\"gaps\":4294967295,\"stream_rebuilds\":0}");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->duration_bucket_ms, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace velto_core::trace
