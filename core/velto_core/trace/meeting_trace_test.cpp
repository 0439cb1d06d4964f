/*
 * Checks how meeting traces and their nested records are read from JSON, with most cases pairing a
 * text with the exact error it must give. Small helpers build the texts from a minimal valid
 * trace, in object or array form, so that each case shows only what differs. The remaining checks
 * cover accepted spellings, comparing the value read with one built in code. Writing is not
 * exercised here.
 */
#include "velto_core/trace/meeting_trace.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/test_support.hpp"

namespace velto_core::trace {
namespace {

// The required members but `outcomes`.
const std::string kBase =
    "\"event\":\"meeting_complete\",\"duration_bucket_ms\":60000,\"paused_bucket_ms\":0,\"track_count\":2,"
    "\"speaker_count\":1,\"gaps\":0,\"stream_rebuilds\":0";
// `outcomes` is kept out of kBase so that the outcome tests can put in their own list; added to
// kRequired it would be a duplicate field.
const std::string kRequired = kBase + ",\"outcomes\":[]";

// `extra` goes straight before the closing brace, so it has to be empty or start with a comma.
std::string trace_with(const std::string& extra) { return "{" + kRequired + extra + "}"; }

using testing::expect_errors;

// An array of the first `n` values in table order. The record has 27 members; the 28th value is
// there only to make an array that is too long. `n` must not exceed 28, as the list is indexed
// without a check.
std::string positional(std::size_t n) {
  const char* values[] = {"\"meeting_complete\"", "0", "0", "1", "0", "false", "null", "[]", "null", "0", "0", "null",
                          "[]", "null", "[]", "null", "[0,0]", "[0,0]", "[false,false]", "[]", "null", "[]", "[]",
                          "null", "null", "null", "null", "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(values[i]);
  return out + "]";
}

TEST(MeetingTraceReading, RefusesWhatTheRecordCannotHold) {
  // A full object but for `gaps`, so that this is the one member that can be reported.
  const std::string without_gaps = "{\"event\":\"e\",\"duration_bucket_ms\":0,\"paused_bucket_ms\":0,\"track_count\":1,"
                                   "\"speaker_count\":0,\"outcomes\":[],\"stream_rebuilds\":0}";
  // A bad value is reported before absent members: {"track_count":-1} also lacks `event`, yet the
  // error is about the number. In an array, the length named is the place of the first element
  // that had to be there. With 5 elements, places 5 and 6 may be left off, so reading gets as far
  // as `outcomes` at place 7 and reports 7; with 11, `machine` at place 11 is the first one
  // needed.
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
  // Names are matched with their exact case, so `Started_From` is just another unknown member.
  // Unknown members are skipped whatever they hold, and `started_from` keeps its default.
  const auto trace = deserialize_meeting_trace(trace_with(",\"Started_From\":\"tray\",\"newer\":{\"x\":[1,{}]}"));
  ASSERT_TRUE(trace) << trace.error().text();
  // Only values that differ from the defaults are set; `event` is not among them, so its default
  // has to equal the text in kBase.
  MeetingTrace expected;
  expected.duration_bucket_ms = 60000;
  expected.track_count = 2;
  expected.speaker_count = 1;
  EXPECT_EQ(*trace, expected);

  // For these members null means the same as absent. Lists and pairs such as `resources` and
  // `tap_drops` are not among them, as null is an error there.
  for (const char* key : {"machine", "asr", "echo", "asr_engine", "speaker_lane", "started_from", "engine_id",
                          "rss_settled_mb", "input_rank", "input_transport"}) {
    EXPECT_EQ(deserialize_meeting_trace(trace_with(",\"" + std::string(key) + "\":null")).value(), expected) << key;
  }
  // Twelve elements are the shortest array allowed, ending at `machine`. The fifteen left off must
  // come out like the empty values that the full array spells out.
  EXPECT_EQ(velto_base::json::from_text<MeetingTrace>(positional(12)).value(), velto_base::json::from_text<MeetingTrace>(positional(27)).value());
  EXPECT_EQ(velto_base::json::from_text<std::optional<MeetingTrace>>(" null ").value(), std::nullopt);
  // Both numbers are the largest their types can hold, and the first would lose digits if it
  // passed through a double. It is no whole number of minutes either, so the test also shows that
  // reading does not round to a bucket.
  const auto largest = deserialize_meeting_trace(
      "{\"event\":\"e\",\"duration_bucket_ms\":18446744073709551615,\"paused_bucket_ms\":0,\"track_count\":1,"
      "\"speaker_count\":0,\"outcomes\":[],\"gaps\":4294967295,\"stream_rebuilds\":0}");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->duration_bucket_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(MeetingTraceReading, OutcomesAreTaggedWithTheirFields) {
  // Built on kBase, so the list given here is the only `outcomes` in the object.
  const auto outcomes = [](const std::string& elements) { return "{" + kBase + ",\"outcomes\":[" + elements + "]}"; };
  // The cases go from the outside in: first the tag and its body, then the nested reason, then the
  // track name. A tag must be a string or an object with exactly one member; numbers, null, {} and
  // two members all give "expected value". A plain name such as `system` may have null as its body
  // but nothing else, not even 0 or an empty string.
  expect_errors<MeetingTrace>({
      {outcomes("\"completed\""), "invalid type: unit variant, expected struct variant"},
      {outcomes("{\"completed\":{}}"), "missing field `reason`"},
      {outcomes("{\"completed\":null}"), "invalid type: null, expected struct variant MeetingOutcome::Completed"},
      {outcomes("{\"completed\":[]}"), "invalid length 0, expected struct variant MeetingOutcome::Completed with 1 element"},
      {outcomes("{\"finished\":{}}"),
       "unknown variant `finished`, expected one of `completed`, `interrupted`, `track_lost`, `system_audio_silent`, "
       "`asr_behind`, `spool_failed`, `speaker_unavailable`"},
      {outcomes("{\"completed\":{\"reason\":\"app_crash\"}}"),
       "unknown variant `app_crash`, expected one of `stopped`, `duration_cap`, `system_sleep`"},
      {outcomes("{\"interrupted\":{\"reason\":\"asr_stalled\"}}"), "invalid type: unit variant, expected struct variant"},
      {outcomes("{\"interrupted\":{\"reason\":{\"asr_stalled\":{}}}}"), "missing field `track`"},
      {outcomes("{\"interrupted\":{\"reason\":{\"asr_stalled\":[]}}}"),
       "invalid length 0, expected struct variant InterruptReason::AsrStalled with 1 element"},
      {outcomes("{\"interrupted\":{\"reason\":{\"asr_stalled\":[\"system\",\"microphone\"]}}}"), "trailing characters"},
      {outcomes("{\"track_lost\":{\"track\":\"mic\",\"at_ms\":1}}"),
       "unknown variant `mic`, expected `microphone` or `system`"},
      {outcomes("{\"track_lost\":{\"track\":{\"system\":0},\"at_ms\":1}}"), "invalid type: integer `0`, expected unit"},
      {outcomes("{\"track_lost\":{\"track\":{\"system\":\"\"},\"at_ms\":1}}"),
       "invalid type: string \"\", expected unit"},
      {outcomes("{\"track_lost\":{\"track\":{\"system\":null,\"x\":null},\"at_ms\":1}}"), "expected value"},
      {outcomes("{\"track_lost\":{\"track\":{},\"at_ms\":1}}"), "expected value"},
      {outcomes("{\"track_lost\":{\"track\":1,\"at_ms\":1}}"), "expected value"},
      {outcomes("{\"track_lost\":{\"track\":null,\"at_ms\":1}}"), "expected value"},
      {outcomes("{\"spool_failed\":{\"at_ms\":1},\"completed\":{\"reason\":\"stopped\"}}"), "expected value"},
  });

  // Reads one outcome alone, without a trace around it.
  const auto read = [](const std::string& element) {
    return velto_base::json::from_text<MeetingOutcome>(element);
  };
  // The body of a reason may be an array of its fields in table order.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"asr_stalled\":[\"system\"]}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}});
  // Unknown members are skipped inside a variant body too.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"asr_stalled\":{\"track\":\"system\",\"x\":[1]}}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}});
  EXPECT_EQ(read("{\"completed\":[\"system_sleep\"]}").value(),
            MeetingOutcome{MeetingOutcome::Completed{CompletionReason::SystemSleep}});
  // A reason without fields may also be written as an object with a null body.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"system_sleep\":null}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::of(InterruptReason::Kind::SystemSleep)}});
}

TEST(MeetingTraceReading, StageRecordsFollowTheirRules) {
  // Four elements are one short of the five required, and eighteen are one more than the record
  // has. Names of tracks are case-sensitive.
  expect_errors<TrackAsrStats>({
      {"{\"track\":\"system\",\"audio_ms\":1000,\"decode_wall_ms\":500,\"backlog_peak_samples\":0}",
       "missing field `resets`"},
      {"[\"system\",1,2,3]", "invalid length 4, expected struct TrackAsrStats with 17 elements"},
      {"[\"system\",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "trailing characters"},
      {"{\"track\":\"Microphone\"}", "unknown variant `Microphone`, expected `microphone` or `system`"},
  });
  // The sixth member may be left off but the fifth may not, and a seventh element is refused.
  expect_errors<CaptureStageCost>({
      {"{\"track\":\"system\",\"audio_ms\":1,\"high_pass_us\":1,\"resample_us\":1}", "missing field `gtcrn_us`"},
      {"[\"system\",1,2,3]", "invalid length 4, expected struct CaptureStageCost with 6 elements"},
      {"[\"system\",1,2,3,4,5,6]", "trailing characters"},
  });
  // All three members are required in both forms, so an array cannot end early here.
  expect_errors<ResourceMark>({
      {"{\"mark\":\"engine_loaded\",\"at_ms\":10}", "missing field `rss_mb`"},
      {"[\"engine_loaded\",10]", "invalid length 2, expected struct ResourceMark with 3 elements"},
      {"{\"mark\":\"engine_loaded\",\"at_ms\":-1,\"rss_mb\":1}", "invalid value: integer `-1`, expected u64"},
  });
  expect_errors<PostStopPassTiming>({
      {"{\"pass\":\"compress\"}", "missing field `wall_ms`"},
      {"{\"pass\":\"compress\",\"wall_ms\":1.5}", "invalid type: floating point `1.5`, expected u64"},
  });
  // `blocks` is the only required member left out; the optional ones absent from the same object
  // are not reported. In the second case the unknown name is reported although every required
  // member is absent.
  expect_errors<EchoStageTrace>({
      {"{\"processed_ms\":1,\"compute_ms\":1,\"index_jumps\":1,\"resets\":0,\"reference_underruns\":0,"
       "\"reference_drops\":0,\"unpaired_blocks\":0,\"model_failed_blocks\":0}",
       "missing field `blocks`"},
      {"{\"bypass\":\"off\"}",
       "unknown variant `off`, expected one of `no_reference`, `reference_lost`, `model_unavailable`, `disabled`"},
  });
  // 2147483648 is one above the largest signed 32-bit value.
  expect_errors<EchoLag>({{"{\"p50_ms\":1,\"min_ms\":2,\"max_ms\":3}", "missing field `estimates`"},
                          {"{\"p50_ms\":2147483648}", "invalid value: integer `2147483648`, expected i32"}});
  expect_errors<SpeakerLaneCounts>({{"{\"spans\":1}", "missing field `dropped`"}});
  // The first object lacks both `calls_b2` and `pair_wait_ms`; the one that comes first in the
  // table is reported. A null mode is no tag at all, so it gives "expected value" rather than an
  // unknown name.
  expect_errors<AsrEngineReport>({
      {"{\"mode\":\"batch2\",\"calls_b1\":0,\"encode_ms_b1\":0,\"encode_ms_b2\":0,\"pair_waits\":0,"
       "\"pair_wait_hits\":0}",
       "missing field `calls_b2`"},
      {"{\"mode\":\"batch3\"}", "unknown variant `batch3`, expected one of `batch2`, `batch1`, `batch1_fallback`"},
      {"{\"mode\":null}", "expected value"},
      {"{\"fallback\":{\"cause\":\"boot\",\"detail\":\"x\"}}", "unknown variant `boot`, expected `load` or `runtime`"},
      {"{\"fallback\":{\"cause\":\"load\"}}", "missing field `detail`"},
  });
  expect_errors<PhaseResources>({
      {"{\"phase\":\"paused\",\"wall_ms\":1}", "unknown variant `paused`, expected one of `recording`, `post_stop`, `notes`"},
      {"{\"phase\":null,\"wall_ms\":1}", "expected value"},
      {"{\"phase\":\"notes\"}", "missing field `wall_ms`"},
  });

  // With only the required members given, the result must equal a record whose other fields were
  // never set.
  EXPECT_EQ(velto_base::json::from_text<TrackAsrStats>(
                "{\"track\":\"system\",\"audio_ms\":1000,\"decode_wall_ms\":500,\"backlog_peak_samples\":0,\"resets\":0,"
                "\"unknown\":true}")
                .value(),
            (TrackAsrStats{MeetingTrack::System, 1000, 500}));
  // The shortest array allowed gives the same record as the object above.
  EXPECT_EQ(velto_base::json::from_text<TrackAsrStats>("[\"system\",1000,500,0,0]").value(),
            (TrackAsrStats{MeetingTrack::System, 1000, 500}));
  // `thread_cpu_ms` is left off the end and stays absent instead of becoming 0.
  EXPECT_EQ(velto_base::json::from_text<CaptureStageCost>("[\"microphone\",1,2,3,4]").value(),
            (CaptureStageCost{MeetingTrack::Microphone, 1, 2, 3, 4, std::nullopt}));
  EXPECT_EQ(velto_base::json::from_text<ResourceMark>("[\"engine_loaded\",10,900]").value(), (ResourceMark{"engine_loaded", 10, 900}));
  EXPECT_EQ(velto_base::json::from_text<PostStopPassTiming>("{\"pass\":\"compress\",\"wall_ms\":0,\"extra\":true}").value(),
            (PostStopPassTiming{"compress", 0}));
  EXPECT_EQ(velto_base::json::from_text<PhaseResources>("{\"phase\":\"notes\",\"wall_ms\":1}").value(),
            (PhaseResources{MeetingPhase::Notes, 1}));
  // A phase is accepted as a one-member object with null as well as a bare name.
  EXPECT_EQ(velto_base::json::from_text<PhaseResources>("{\"phase\":{\"post_stop\":null},\"wall_ms\":1}").value().phase,
            MeetingPhase::PostStop);
  // Equality with a default report shows that `batch1` is the default mode and that a null
  // `fallback` reads as none.
  EXPECT_EQ(velto_base::json::from_text<AsrEngineReport>(
                "{\"mode\":{\"batch1\":null},\"fallback\":null,\"calls_b1\":0,\"calls_b2\":0,\"encode_ms_b1\":0,"
                "\"encode_ms_b2\":0,\"pair_waits\":0,\"pair_wait_hits\":0,\"pair_wait_ms\":0}")
                .value(),
            AsrEngineReport{});
  // Just the nine required members, so every optional one has to fall back to its default.
  const auto echo = velto_base::json::from_text<EchoStageTrace>(
      "{\"processed_ms\":1,\"compute_ms\":1,\"blocks\":1,\"index_jumps\":1,\"resets\":0,\"reference_underruns\":0,"
      "\"reference_drops\":0,\"unpaired_blocks\":0,\"model_failed_blocks\":0}");
  ASSERT_TRUE(echo);
  // These counters default to 0 when left out, so a reader cannot tell an absent value from a
  // measured zero.
  EXPECT_EQ(echo->dry_ms, 0u);
  EXPECT_EQ(echo->max_skew_ms, 0u);
}

}  // namespace
}  // namespace velto_core::trace
