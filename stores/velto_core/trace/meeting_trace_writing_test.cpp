/*
 * Pins the JSON written for meeting outcomes, traces and model placements, and the results of the
 * helpers that round, cap and saturate numbers. Outcomes are checked in both directions. The full
 * trace is searched for fragments and then read back for a single member, because its NaN cannot
 * survive the trip. Placements are compared both as structs and as text.
 */
#include "velto_core/trace/meeting_trace.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"

namespace velto_core::trace {
namespace {

TEST(MeetingTraceWriting, OutcomesRoundTripInTheirTaggedForm) {
  using Kind = InterruptReason::Kind;
  // An outcome is an object whose single key names the case. A reason without data is a plain
  // string, whereas asr_stalled carries its track and so becomes an object one level deeper.
  const std::vector<std::pair<MeetingOutcome, std::string>> cases = {
      {{MeetingOutcome::Completed{CompletionReason::DurationCap}}, "{\"completed\":{\"reason\":\"duration_cap\"}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::of(Kind::AppCrash)}}, "{\"interrupted\":{\"reason\":\"app_crash\"}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::of(Kind::PermissionRevoked)}},
       "{\"interrupted\":{\"reason\":\"permission_revoked\"}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}},
       "{\"interrupted\":{\"reason\":{\"asr_stalled\":{\"track\":\"system\"}}}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::of(Kind::StorageFailed)}},
       "{\"interrupted\":{\"reason\":\"storage_failed\"}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::of(Kind::AsrUnavailable)}},
       "{\"interrupted\":{\"reason\":\"asr_unavailable\"}}"},
      {{MeetingOutcome::Interrupted{InterruptReason::of(Kind::SystemSleep)}},
       "{\"interrupted\":{\"reason\":\"system_sleep\"}}"},
      {{MeetingOutcome::TrackLost{MeetingTrack::System, 61000}}, "{\"track_lost\":{\"track\":\"system\",\"at_ms\":61000}}"},
      {{MeetingOutcome::SystemAudioSilent{5}}, "{\"system_audio_silent\":{\"since_ms\":5}}"},
      {{MeetingOutcome::AsrBehind{MeetingTrack::Microphone, 2, 9}},
       "{\"asr_behind\":{\"track\":\"microphone\",\"reset_count\":2,\"lost_samples\":9}}"},
      {{MeetingOutcome::SpoolFailed{7}}, "{\"spool_failed\":{\"at_ms\":7}}"},
      {{MeetingOutcome::SpeakerUnavailable{"model \"x\" failed"}},
       "{\"speaker_unavailable\":{\"reason\":\"model \\\"x\\\" failed\"}}"},
  };
  for (const auto& [outcome, text] : cases) {
    EXPECT_EQ(velto_base::json::to_text(outcome).value(), text);
    // Reading the same text back catches a name that the writer and the reader map differently.
    EXPECT_EQ(velto_base::json::from_text<MeetingOutcome>(text).value(), outcome) << text;
  }
}

TEST(MeetingTraceWriting, EveryMemberIsWrittenAndNonFiniteEchoIsNull) {
  MeetingTrace trace;
  // Unequal values make a swap of the two elements visible.
  trace.feed_cut_off = {false, true};
  EchoStageTrace echo;
  // JSON has no NaN, so the value is written as null and comes back as an empty optional.
  // Comparing the whole trace with the original would therefore fail.
  echo.echo_removed_db = std::numeric_limits<float>::quiet_NaN();
  echo.lag = EchoLag{-3, -11, 42, 5};
  trace.echo = echo;
  // The empty second value must leave no member in the text: calls_b1 follows mode directly.
  trace.asr_engine = AsrEngineReport{AsrEngineMode::Batch2, std::nullopt, 3, 41, 12, 380, 44, 41, 90};
  const std::string text = serialize_meeting_trace(trace).value();
  EXPECT_NE(text.find("\"feed_cut_off\":[false,true]"), std::string::npos);
  EXPECT_NE(text.find("\"tap_drops\":[0,0],\"asr_tap_drops\":[0,0]"), std::string::npos);
  EXPECT_NE(text.find("\"lag\":{\"p50_ms\":-3,\"min_ms\":-11,\"max_ms\":42,\"estimates\":5}"), std::string::npos);
  EXPECT_NE(text.find("\"echo_removed_db\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"asr_engine\":{\"mode\":\"batch2\",\"calls_b1\":3,\"calls_b2\":41,\"encode_ms_b1\":12,"
                      "\"encode_ms_b2\":380,\"pair_waits\":44,\"pair_wait_hits\":41,\"pair_wait_ms\":90}"),
            std::string::npos)
      << text;
  const auto back = deserialize_meeting_trace(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->echo->echo_removed_db, std::nullopt);
}

TEST(MeetingTraceBuilding, BucketsCapsAndSaturates) {
  // Durations round down to whole minutes: 185000 / 60000 is 3, which gives 180000.
  EXPECT_EQ(minute_bucket_ms(59999), 0u);
  EXPECT_EQ(minute_bucket_ms(60000), 60000u);
  EXPECT_EQ(minute_bucket_ms(185000), 180000u);
  EXPECT_EQ(capped_speaker_count(11), 8);
  EXPECT_EQ(capped_speaker_count(3), 3);
  // The low 32 bits of 2^40 are zero, so plain truncation would give 0 here instead of the u32
  // maximum.
  EXPECT_EQ(saturating_count(std::uint64_t{1} << 40), 4294967295u);
  EXPECT_EQ(saturating_count(12), 12u);
}

}  // namespace
}  // namespace velto_core::trace

namespace velto_core::trace {
namespace {

TEST(ModelPlacement, ASpeechModelReportsMemoryOnlyOnTheCpu) {
  // The memory figure is passed before the load time but comes after it in the struct: 2410 ends
  // up in ram_bytes_mib and 1840 in load_ms.
  const auto cpu = model_placement_new("parakeet", "cpu", 2410, 1840);
  EXPECT_EQ(cpu, (ModelPlacement{"parakeet", "cpu", std::nullopt, 1840, std::nullopt, 2410}));
  EXPECT_EQ(velto_base::json::to_text(cpu).value(),
            "{\"model_id\":\"parakeet\",\"backend\":\"cpu\",\"device\":null,\"load_ms\":1840,\"device_bytes_mib\":null,"
            "\"ram_bytes_mib\":2410,\"layers_offloaded\":null,\"device_free_before_mib\":null}");
  // With cuda as the backend the same 2410 is dropped, not stored under another member.
  EXPECT_EQ(model_placement_new("parakeet", "cuda", 2410, 0).ram_bytes_mib, std::nullopt);
}

}  // namespace
}  // namespace velto_core::trace
