// The dictation record's members: their reading rules, defaults and accepted forms.
#include "velto_core/trace/dictation_trace.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

using testing::expect_errors;

// Pins down how the JSON readers of the trace's nested records behave, in two halves, then the
// text form of an audio source. The refusal half pairs malformed JSON with the exact error
// sentence, record by record. The acceptance half reads short or unusual JSON and compares the
// result with a record built in place. Those records are brace-initialised by position, and the
// array form of the JSON is positional too, so moving a member in the header changes what both
// mean.
TEST(DictationTraceReading, SubRecordsFollowTheirRules) {
  // Duration and source are required, so `[1]` fails at length 1 while the acceptance test reads
  // `[7,"mic"]` and defaults the other thirteen members. A flag such as `device_lost` may be left
  // out but may not be null, and a repeated key is an error instead of the last one winning. The
  // source is matched exactly: case and a trailing space count, and the refused text is quoted
  // back with its quotes, backslashes and newline escaped.
  expect_errors<AudioInfo>({
      {"{\"source\":\"mic\"}", "missing field `duration_ms`"},
      {"{}", "missing field `duration_ms`"},
      {"{\"duration_ms\":1}", "missing field `source`"},
      {"{\"duration_ms\":1.5,\"source\":\"mic\"}", "invalid type: floating point `1.5`, expected u64"},
      {"{\"duration_ms\":1,\"source\":\"MIC\"}", "audio source must be \"mic\" or \"replay:<corpus-id>\", got \"MIC\""},
      {"{\"duration_ms\":1,\"source\":\"mic \"}", "audio source must be \"mic\" or \"replay:<corpus-id>\", got \"mic \""},
      {"{\"duration_ms\":1,\"source\":\"replay\"}",
       "audio source must be \"mic\" or \"replay:<corpus-id>\", got \"replay\""},
      {"{\"duration_ms\":1,\"source\":\"a\\\"b\\\\c\\n\"}",
       "audio source must be \"mic\" or \"replay:<corpus-id>\", got \"a\\\"b\\\\c\\n\""},
      {"{\"duration_ms\":1,\"source\":\"replay:\"}",
       "audio source \"replay:\" prefix must be followed by a non-empty corpus id: \"replay:\""},
      {"{\"duration_ms\":1,\"source\":\"mic\",\"input_rank\":256}", "invalid value: integer `256`, expected u8"},
      {"{\"duration_ms\":1,\"source\":\"mic\",\"input_transport\":\"wifi\"}",
       "unknown variant `wifi`, expected one of `built_in`, `usb`, `bluetooth`, `iphone`, `virtual`, `other`"},
      {"{\"duration_ms\":1,\"source\":\"mic\",\"device_lost\":null}", "invalid type: null, expected a boolean"},
      {"{\"duration_ms\":1,\"duration_ms\":2,\"source\":\"mic\"}", "duplicate field `duration_ms`"},
      {"[1]", "invalid length 1, expected struct AudioInfo with 15 elements"},
      {"5", "invalid type: integer `5`, expected struct AudioInfo"},
  });
  // When several required names are missing, the first in member order is reported: with just
  // `asr_backend` given, the error names `asr`, not `asr_model`. As an array, the plain optionals
  // must be written out as null and just the last element, `local_profile`, may be dropped, so six
  // elements fail where seven are accepted below.
  expect_errors<EngineInfo>({
      {"{\"asr\":\"a\",\"asr_model\":\"b\"}", "missing field `asr_backend`"},
      {"{\"asr_backend\":\"c\"}", "missing field `asr`"},
      {"{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"local_profile\":\"ultra\"}",
       "unknown variant `ultra`, expected one of `low`, `base`, `gpu`"},
      {"[\"a\",\"b\",\"c\",null,null,null]", "invalid length 6, expected struct EngineInfo with 8 elements"},
      {"null", "invalid type: null, expected struct EngineInfo"},
  });
  // Too many elements are reported differently by a record and a pair. Nine elements for the
  // eight-member record give "trailing characters", while three for the `layers_offloaded` pair
  // give "invalid length 3". The device figure is refused at 4294967296, one past the largest
  // 32-bit value.
  expect_errors<ModelPlacement>({
      {"{\"model_id\":\"m\",\"backend\":\"cpu\"}", "missing field `load_ms`"},
      {"{\"model_id\":\"m\",\"backend\":\"cpu\",\"load_ms\":-1}", "invalid value: integer `-1`, expected u64"},
      {"{\"model_id\":\"m\",\"backend\":\"cpu\",\"load_ms\":1.5}", "invalid type: floating point `1.5`, expected u64"},
      {"{\"model_id\":\"m\",\"backend\":\"cpu\",\"load_ms\":0,\"device_bytes_mib\":4294967296}",
       "invalid value: integer `4294967296`, expected u32"},
      {"{\"model_id\":\"m\",\"backend\":\"cpu\",\"load_ms\":0,\"layers_offloaded\":[33]}",
       "invalid length 1, expected a tuple of size 2"},
      {"{\"model_id\":\"m\",\"backend\":\"cpu\",\"load_ms\":0,\"layers_offloaded\":[1,2,3]}",
       "invalid length 3, expected a tuple of size 2"},
      {"[\"m\",\"cpu\",null,0,null,null,null]", "invalid length 7, expected struct ModelPlacement with 8 elements"},
      {"[\"m\",\"cpu\",null,0,null,null,null,null,null]", "trailing characters"},
  });
  // A whole number written as `8.0` is still a floating point token and is refused for an integer
  // member.
  expect_errors<MachineInfo>({
      {"{\"chip\":\"x\"}", "missing field `os`"},
      {"{\"os\":\"linux\",\"ram_gb\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"os\":\"linux\",\"ram_gb\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"os\":\"linux\",\"ram_gb\":8.0}", "invalid type: floating point `8.0`, expected u32"},
      {"[\"linux\",null,null]", "invalid length 3, expected struct MachineInfo with 5 elements"},
  });
  // The reported length is the position of the first missing element that has no default, not the
  // array's size. `[1,2,3,4]` fills hotkey to asr, the fifth element, normalize, may be missing,
  // and the sixth, cleanup, may not, hence "invalid length 5". 18446744073709551616 is one past
  // the 64-bit range, so it is read as a floating point number and fails on type, not on value.
  expect_errors<TimingsMs>({
      {"[1,2,3,4]", "invalid length 5, expected struct TimingsMs with 12 elements"},
      {"{\"e2e\":18446744073709551616}", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"{\"e2e\":-1}", "invalid value: integer `-1`, expected u64"},
      {"{\"capture_breakdown\":{\"resample\":null}}", "invalid type: null, expected u64"},
      {"{\"capture_breakdown\":{\"ring_wait\":2.5}}", "invalid type: floating point `2.5`, expected u64"},
      {"{\"capture_breakdown\":[1,2,3,4,5,6,7]}", "trailing characters"},
      {"[]", "invalid length 0, expected struct TimingsMs with 12 elements"},
  });
  // The same optional figures may all be absent from an object, yet an array must spell out each
  // null: two elements fail, three pass.
  expect_errors<QualityInfo>({
      {"[0.1,null]", "invalid length 2, expected struct QualityInfo with 3 elements"},
      {"{\"wer\":\"high\"}", "invalid type: string \"high\", expected f32"},
  });
  expect_errors<NormalizeInfo>({{"{\"edits\":-1}", "invalid value: integer `-1`, expected u32"},
                                {"{\"degraded\":null}", "invalid type: null, expected a boolean"}});
  // Leaving `attempts` out gives an empty list, but null is not a list and is refused. An
  // attempt's own members are stricter than the totals: a missing `latency_ms` fails the whole
  // cost record.
  expect_errors<CostInfo>({
      {"{\"total_tokens_in\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"total_tokens_in\":1.5}", "invalid type: floating point `1.5`, expected u32"},
      {"{\"total_tokens_in\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"attempts\":null}", "invalid type: null, expected a sequence"},
      {"{\"attempts\":[{\"provider\":\"p\",\"model\":\"m\",\"success\":true,\"tokens_in\":1,\"tokens_out\":1,"
       "\"cost_usd\":0.1}]}",
       "missing field `latency_ms`"},
      {"{\"attempts\":[[\"p\",\"m\",true,1,1,0.1]]}", "invalid length 6, expected struct CleanupAttemptCost with 7 elements"},
  });
  // The array case also shows nesting: the inner engine has seven elements and passes without its
  // profile, so the length 7 in the error belongs to the outer record, which lacks its required
  // last element, `os`.
  expect_errors<StageFailureReportWire>({
      {"{\"stage\":\"asr\",\"error\":\"e\",\"engine\":{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\"}}",
       "missing field `os`"},
      {"{\"engine\":{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\"},\"os\":\"linux\"}", "missing field `stage`"},
      {"{\"stage\":\"asr\",\"error\":\"e\",\"engine\":{\"asr_model\":\"b\",\"asr_backend\":\"c\"},\"os\":\"linux\"}",
       "missing field `asr`"},
      {"[\"asr\",\"e\",[\"a\",\"b\",\"c\",null,null,null,null],null,null,null,null]",
       "invalid length 7, expected struct StageFailureReportWire with 8 elements"},
  });
}

TEST(DictationTraceReading, DefaultsAndAcceptedForms) {
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("{}").value(), CaptureBreakdownMs{});
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("{\"ring_wait\":5}").value(), (CaptureBreakdownMs{5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("[3,4]").value(), (CaptureBreakdownMs{3, 4, 0, 0, 0, 0}));
  // Null for the optional breakdown means not measured, which stays distinct from `{}`, a
  // breakdown whose times are all zero.
  EXPECT_EQ(velto_base::json::from_text<std::optional<CaptureBreakdownMs>>("null").value(), std::nullopt);

  EXPECT_EQ(velto_base::json::from_text<TimingsMs>("{}").value(), TimingsMs{});
  // Eight elements reach exactly to `e2e`; the four members after it may be missing from an array,
  // so records that end there still read.
  const auto eight = velto_base::json::from_text<TimingsMs>("[1,2,3,4,5,6,7,8]").value();
  EXPECT_EQ(eight.e2e, 8u);
  EXPECT_EQ(eight.capture_open, std::nullopt);
  EXPECT_EQ(velto_base::json::from_text<TimingsMs>("{\"e2e\":18446744073709551615}").value().e2e,
            std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(velto_base::json::from_text<QualityInfo>("{}").value(), QualityInfo{});
  // The comparison needs the `f` suffix: the member is a float, and 0.1 as a double is a different
  // number.
  EXPECT_EQ(velto_base::json::from_text<QualityInfo>("[0.1,null,null]").value().wer, 0.1f);
  EXPECT_EQ(velto_base::json::from_text<NormalizeInfo>("[5]").value(), (NormalizeInfo{5, 0, 0, false, 0}));
  EXPECT_EQ(velto_base::json::from_text<NormalizeInfo>("{\"degraded\":true}").value(), (NormalizeInfo{0, 0, 0, true, 0}));
  // An unknown key is skipped together with its nested value, so extra members do not make a
  // record unreadable.
  EXPECT_EQ(velto_base::json::from_text<MergeDecisionCounts>("{\"other\":[1]}").value(), MergeDecisionCounts{});
  EXPECT_EQ(velto_base::json::from_text<MergeDecisionCounts>("[]").value(), MergeDecisionCounts{});

  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{}").value(), CostInfo{});
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("[]").value(), CostInfo{});
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_tokens_in\":12}").value(), (CostInfo{{}, 0.0, 12, 0}));
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_tokens_in\":4294967295}").value().total_tokens_in, 4294967295u);
  // An integer token is accepted for a floating point member, though the reverse is refused above.
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_cost_usd\":3}").value().total_cost_usd, 3.0);
  const auto attempt = velto_base::json::from_text<CleanupAttemptCost>(
      "{\"provider\":\"p\",\"model\":\"m\",\"success\":true,\"tokens_in\":1,\"tokens_out\":2,\"cost_usd\":0.5,"
      "\"latency_ms\":9,\"extra\":{\"x\":[]}}");
  EXPECT_EQ(attempt.value(), (CleanupAttemptCost{"p", "m", true, 1, 2, 0.5, 9}));

  EXPECT_EQ(velto_base::json::from_text<EngineInfo>("{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"x\":[1]}").value(),
            (EngineInfo{"a", "b", "c"}));
  EXPECT_EQ(velto_base::json::from_text<EngineInfo>("[\"a\",\"b\",\"c\",null,null,null,null]").value(), (EngineInfo{"a", "b", "c"}));
  // An enum value may also be written as an object with the variant as its key and null as its
  // content, equal to the plain string `"base"`.
  EXPECT_EQ(velto_base::json::from_text<EngineInfo>(
                "{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"local_profile\":{\"base\":null}}")
                .value()
                .local_profile,
            LocalProfileLevel::Base);
  EXPECT_EQ(velto_base::json::from_text<ModelPlacement>("{\"model_id\":\"m\",\"backend\":\"b\",\"load_ms\":0,"
                                            "\"layers_offloaded\":[0,33],\"device_bytes_mib\":4294967295}")
                .value()
                .layers_offloaded,
            (std::pair<std::uint32_t, std::uint32_t>{0, 33}));
  EXPECT_EQ(velto_base::json::from_text<MachineInfo>("{\"os\":\"linux\"}").value(), MachineInfo{"linux"});
  EXPECT_EQ(velto_base::json::from_text<MachineInfo>("[\"linux\",null,null,null]").value(), MachineInfo{"linux"});

  // A single space counts as a non-empty corpus id and is kept untrimmed. The rank 255 is the
  // largest 8-bit value; 256 is refused above.
  const auto audio = velto_base::json::from_text<AudioInfo>("{\"duration_ms\":1,\"source\":\"replay: \",\"input_rank\":255}");
  // Stops the test here if reading failed, because the next lines dereference the result.
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->source, AudioSource::replay(" "));
  EXPECT_EQ(audio->input_rank, 255);
  // The prefix ends at the first colon, so later colons and spaces belong to the id: `replay:a:b
  // c` gives `a:b c`.
  EXPECT_EQ(velto_base::json::from_text<AudioInfo>("{\"duration_ms\":1,\"source\":\"replay:a:b c\"}").value().source,
            AudioSource::replay("a:b c"));
  EXPECT_EQ(velto_base::json::from_text<AudioInfo>("[7,\"mic\"]").value(), (AudioInfo{7, AudioSource::mic()}));
}

TEST(AudioSource, ParsesAndWritesBothForms) {
  EXPECT_EQ(parse_audio_source("mic").value(), AudioSource::mic());
  EXPECT_EQ(parse_audio_source("replay:x").value(), AudioSource::replay("x"));
  // The two refusals are told apart: a bare prefix is a source without an id, while text matching
  // neither form, even the empty string, is not a source at all.
  EXPECT_EQ(parse_audio_source("replay:").error().kind, AudioSourceError::Kind::EmptyCorpusId);
  EXPECT_EQ(parse_audio_source("").error().kind, AudioSourceError::Kind::NotASource);
  // "microphone" begins with "mic" but is refused, since the word must match whole; the error
  // keeps the full text for its message.
  EXPECT_EQ(parse_audio_source("microphone").error().text, "microphone");
  EXPECT_EQ(audio_source_text(AudioSource::replay("c:1")), "replay:c:1");
  EXPECT_EQ(audio_source_text(AudioSource::mic()), "mic");
}

}  // namespace
}  // namespace velto_core::trace
