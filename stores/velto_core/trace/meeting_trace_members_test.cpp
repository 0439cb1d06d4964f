// The meeting record's members: outcomes and the stage records.
#include "velto_core/trace/meeting_trace.hpp"

#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

using testing::expect_errors;

// Pairs malformed outcomes with the error each must give. The checks run from the outside in:
// shape of the tag, its name, presence of content, then the fields. So "finished" fails on its
// name although its body is empty too, and "completed" as a bare string passes the name but lacks
// content.
TEST(MeetingTraceReading, OutcomesAreTaggedWithTheirFields) {
  // Places the elements in an otherwise complete trace, so the error comes from the outcome and
  // not from a missing member of the trace.
  const auto outcomes = [](const std::string& elements) {
    return "{" + testing::meeting_required_members() + ",\"outcomes\":[" + elements + "]}";
  };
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

  // Reads a single outcome without the trace around it, which lets the accepted forms be compared
  // as whole values.
  const auto read = [](const std::string& element) {
    return velto_base::json::from_text<MeetingOutcome>(element);
  };
  // The array form works for the innermost record too: one element for its one field.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"asr_stalled\":[\"system\"]}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}});
  // An unknown key is skipped together with its nested value.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"asr_stalled\":{\"track\":\"system\",\"x\":[1]}}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}});
  // "system_sleep" is a name in both reason types. Under "completed" it must become the completion
  // reason; the last check expects the interrupt kind for the same word.
  EXPECT_EQ(read("{\"completed\":[\"system_sleep\"]}").value(),
            MeetingOutcome{MeetingOutcome::Completed{CompletionReason::SystemSleep}});
  // A kind without fields may be written as an object holding null.
  EXPECT_EQ(read("{\"interrupted\":{\"reason\":{\"system_sleep\":null}}}").value(),
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::of(InterruptReason::Kind::SystemSleep)}});
}

TEST(MeetingTraceReading, StageRecordsFollowTheirRules) {
  // Four elements fall one short of the five required, yet the message names the full 17. The
  // third array has 18 elements, one too many. In the last row the bad track name is reported
  // ahead of the missing members, because values are checked as they are met and absences
  // afterwards.
  expect_errors<TrackAsrStats>({
      {"{\"track\":\"system\",\"audio_ms\":1000,\"decode_wall_ms\":500,\"backlog_peak_samples\":0}",
       "missing field `resets`"},
      {"[\"system\",1,2,3]", "invalid length 4, expected struct TrackAsrStats with 17 elements"},
      {"[\"system\",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "trailing characters"},
      {"{\"track\":\"Microphone\"}", "unknown variant `Microphone`, expected `microphone` or `system`"},
  });
  // Five elements are the least and six the most, so four and seven mark both edges.
  expect_errors<CaptureStageCost>({
      {"{\"track\":\"system\",\"audio_ms\":1,\"high_pass_us\":1,\"resample_us\":1}", "missing field `gtcrn_us`"},
      {"[\"system\",1,2,3]", "invalid length 4, expected struct CaptureStageCost with 6 elements"},
      {"[\"system\",1,2,3,4,5,6]", "trailing characters"},
  });
  // A negative number is an integer outside the range and gives "invalid value"; the fraction in
  // the next group is "invalid type" and isn't rounded.
  expect_errors<ResourceMark>({
      {"{\"mark\":\"engine_loaded\",\"at_ms\":10}", "missing field `rss_mb`"},
      {"[\"engine_loaded\",10]", "invalid length 2, expected struct ResourceMark with 3 elements"},
      {"{\"mark\":\"engine_loaded\",\"at_ms\":-1,\"rss_mb\":1}", "invalid value: integer `-1`, expected u64"},
  });
  expect_errors<PostStopPassTiming>({
      {"{\"pass\":\"compress\"}", "missing field `wall_ms`"},
      {"{\"pass\":\"compress\",\"wall_ms\":1.5}", "invalid type: floating point `1.5`, expected u64"},
  });
  // The first text also lacks bypass, lag and other optional members, but only the required blocks
  // is reported.
  expect_errors<EchoStageTrace>({
      {"{\"processed_ms\":1,\"compute_ms\":1,\"index_jumps\":1,\"resets\":0,\"reference_underruns\":0,"
       "\"reference_drops\":0,\"unpaired_blocks\":0,\"model_failed_blocks\":0}",
       "missing field `blocks`"},
      {"{\"bypass\":\"off\"}",
       "unknown variant `off`, expected one of `no_reference`, `reference_lost`, `model_unavailable`, `disabled`"},
  });
  // 2147483648 is one above the largest signed 32-bit value, so it fails on range before the three
  // absent members matter.
  expect_errors<EchoLag>({{"{\"p50_ms\":1,\"min_ms\":2,\"max_ms\":3}", "missing field `estimates`"},
                          {"{\"p50_ms\":2147483648}", "invalid value: integer `2147483648`, expected i32"}});
  expect_errors<SpeakerLaneCounts>({{"{\"spans\":1}", "missing field `dropped`"}});
  // Both calls_b2 and pair_wait_ms are absent from the first text; the error names the one that
  // comes first in the table.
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

  // The twelve members left out must equal their zero defaults, and the unknown key must not
  // matter. The parentheses around the expected value are needed because the macro would split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(velto_base::json::from_text<TrackAsrStats>(
                "{\"track\":\"system\",\"audio_ms\":1000,\"decode_wall_ms\":500,\"backlog_peak_samples\":0,\"resets\":0,"
                "\"unknown\":true}")
                .value(),
            (TrackAsrStats{MeetingTrack::System, 1000, 500}));
  // The shortest array accepted, ending at resets, must give the same record as the object above.
  EXPECT_EQ(velto_base::json::from_text<TrackAsrStats>("[\"system\",1000,500,0,0]").value(),
            (TrackAsrStats{MeetingTrack::System, 1000, 500}));
  // Leaving off the sixth element gives an empty thread time, not zero.
  EXPECT_EQ(velto_base::json::from_text<CaptureStageCost>("[\"microphone\",1,2,3,4]").value(),
            (CaptureStageCost{MeetingTrack::Microphone, 1, 2, 3, 4, std::nullopt}));
  EXPECT_EQ(velto_base::json::from_text<ResourceMark>("[\"engine_loaded\",10,900]").value(), (ResourceMark{"engine_loaded", 10, 900}));
  EXPECT_EQ(velto_base::json::from_text<PostStopPassTiming>("{\"pass\":\"compress\",\"wall_ms\":0,\"extra\":true}").value(),
            (PostStopPassTiming{"compress", 0}));
  EXPECT_EQ(velto_base::json::from_text<PhaseResources>("{\"phase\":\"notes\",\"wall_ms\":1}").value(),
            (PhaseResources{MeetingPhase::Notes, 1}));
  // An enum value also accepts the object form with null as content.
  EXPECT_EQ(velto_base::json::from_text<PhaseResources>("{\"phase\":{\"post_stop\":null},\"wall_ms\":1}").value().phase,
            MeetingPhase::PostStop);
  // A null fallback reads as empty, and batch1 with zero counts is the default state, so the
  // result equals a default-built report.
  EXPECT_EQ(velto_base::json::from_text<AsrEngineReport>(
                "{\"mode\":{\"batch1\":null},\"fallback\":null,\"calls_b1\":0,\"calls_b2\":0,\"encode_ms_b1\":0,"
                "\"encode_ms_b2\":0,\"pair_waits\":0,\"pair_wait_hits\":0,\"pair_wait_ms\":0}")
                .value(),
            AsrEngineReport{});
  // Holds just the nine required members, leaving out each optional one.
  const auto echo = velto_base::json::from_text<EchoStageTrace>(
      "{\"processed_ms\":1,\"compute_ms\":1,\"blocks\":1,\"index_jumps\":1,\"resets\":0,\"reference_underruns\":0,"
      "\"reference_drops\":0,\"unpaired_blocks\":0,\"model_failed_blocks\":0}");
  // Stops the test on a failed read, since the lines below reach into the result.
  ASSERT_TRUE(echo);
  // These members are plain numbers, not optionals, so absence shows as zero.
  EXPECT_EQ(echo->dry_ms, 0u);
  EXPECT_EQ(echo->max_skew_ms, 0u);
}

}  // namespace
}  // namespace velto_core::trace
