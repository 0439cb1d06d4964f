/*
 * Pins down the JSON form of dictation traces: which texts are refused and with what message,
 * which shorter or longer forms are accepted, and what is written. Whole-trace cases start from a
 * stored minimal trace with one fragment replaced, so that each differs from a valid text in a
 * known place. Sub-records are read directly from short literals. The expected messages are
 * spelled out in full or in part, so a change to a table, a member name or an enum spelling shows
 * up here as well as in the codecs.
 */
#include "velto_core/trace/dictation_trace.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/test_support.hpp"

namespace velto_core::trace {
namespace {

// The replacements below search this text literally, so they depend on its compact spelling: a
// fragment such as "failure":null must occur in it without spaces.
std::string minimal_trace() { return testing::fixture("dictation_trace_minimal.compact.json"); }

// The minimal stored trace with one piece of its text replaced.
std::string trace_with(const std::string& from, const std::string& to) {
  // Each call edits its own copy, and just the first occurrence of `from` is replaced.
  std::string text = minimal_trace();
  const auto at = text.find(from);
  // A fragment that has vanished from the fixture is reported by name. The check two lines down
  // then skips the replacement, since `replace` at npos would throw and end the test with a less
  // useful message.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using testing::expect_errors;

// A value from a fixed set may be a string or an object with one member whose value is null. Hence
// an outcome of {} or of two members is "expected value", while {"hold":1} fails on the 1, where a
// unit is expected.
TEST(DictationTraceReading, RefusesWhatTheRecordCannotHold) {
  // 4294967296 is 2^32, the first number past a u32. The cost case puts null in front and moves
  // the rest of the old object under "x", which keeps the text well-formed, so the null itself is
  // what gets refused.
  expect_errors<DictationTrace>({
      {trace_with("\"quality\":{\"wer\":null,\"edit_ratio\":null,\"judge_score\":null},", ""),
       "missing field `quality`"},
      {"{\"trace_id\":\"x\"}", "missing field `event`"},
      {trace_with("\"outcome\":\"no_speech\"", "\"outcome\":\"Pasted\""),
       "unknown variant `Pasted`, expected one of `pasted`, `clipboard_fallback`, `failed`, `cleanup_only`, "
       "`no_speech`"},
      {trace_with("\"outcome\":\"no_speech\"", "\"outcome\":null"), "expected value"},
      {trace_with("\"outcome\":\"no_speech\"", "\"outcome\":0"), "expected value"},
      {trace_with("\"outcome\":\"no_speech\"", "\"outcome\":{\"pasted\":null,\"failed\":null}"), "expected value"},
      {trace_with("\"outcome\":\"no_speech\"", "\"outcome\":{}"), "expected value"},
      {trace_with("\"failure\":null", "\"trigger\":\"Hold\",\"failure\":null"),
       "unknown variant `Hold`, expected `chord` or `hold`"},
      {trace_with("\"failure\":null", "\"trigger\":{\"hold\":1},\"failure\":null"),
       "invalid type: integer `1`, expected unit"},
      {trace_with("\"failure\":null", "\"asr_fallback_reason\":{\"tap_gap\":null,\"asr_failed\":null},\"failure\":null"),
       "expected value"},
      {trace_with("\"segment_count\":0", "\"segment_count\":4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {trace_with("\"segment_count\":0", "\"segment_count\":-1"), "invalid value: integer `-1`, expected u32"},
      {trace_with("\"segmented\":false", "\"segmented\":null"), "invalid type: null, expected a boolean"},
      {trace_with("\"cost\":{\"attempts\":[],", "\"cost\":null,\"x\":{\"attempts\":[],"),
       "invalid type: null, expected struct CostInfo"},
      {trace_with("\"event\":\"dictation_complete\"", "\"event\":\"a\",\"event\":\"b\""), "duplicate field `event`"},
      {"\"dictation\"", "invalid type: string \"dictation\", expected struct DictationTrace"},
      {"[\"dictation_complete\",\"t\"]", "invalid length 2, expected struct DictationTrace with 30 elements"},
  });
}

// Lines and columns count from 1.
TEST(DictationTraceReading, ErrorsCarryTheirPosition) {
  const auto wrong_type = deserialize_dictation_trace("{\n  \"event\": 5\n}");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().text(), "invalid type: integer `5`, expected a string at line 2 column 12");
  // The reported column 14 is that of the closing brace, where the parser finds no further member;
  // the comma itself is at column 13.
  const auto not_json = deserialize_dictation_trace("{\"event\":\"x\",}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().text(), "trailing comma at line 1 column 14");
}

TEST(DictationTraceReading, AcceptsOlderAndNewerTexts) {
  // An older entry, without the segmentation, normalisation, failure and placement members.
  const std::string current = minimal_trace();
  // Cuts the text just before "segmented" and closes the object again, which drops that member and
  // all that follow it. If the member were missing, the whole text would gain a second brace and
  // fail to read.
  const std::string older = current.substr(0, current.find(",\"segmented\"")) + "}";
  auto read = deserialize_dictation_trace(older);
  ASSERT_TRUE(read) << read.error().text() << "\n" << older;
  // Equality holds because the minimal trace stores default values in the dropped members, so
  // leaving them out and writing them give the same record.
  EXPECT_EQ(*read, deserialize_dictation_trace(minimal_trace()).value());

  // Newer members of any shape are skipped; null stands for absent; one-member objects name values.
  auto newer = deserialize_dictation_trace(
      trace_with("\"failure\":null", "\"from_the_future\":{\"a\":[1,{\"b\":null}]},\"asr_strategy\":null,"
                                     "\"trigger\":{\"hold\":null},\"failure\":null"));
  // The unknown member holds an array and a nested object, so skipping it has to consume a whole
  // value and not just one token.
  ASSERT_TRUE(newer) << newer.error().text();
  // The writer leaves this member out when it is absent, but the reader also takes an explicit
  // null.
  EXPECT_EQ(newer->asr_strategy, std::nullopt);
  // The object {"hold":null} names the same value as the string "hold".
  EXPECT_EQ(newer->trigger, DictationTrigger::Hold);
  EXPECT_EQ(deserialize_dictation_trace(trace_with("\"vad_decision\":null", "\"vad_decision\":{\"trimmed\":null}"))
                .value()
                .vad_decision,
            VadDecision::Trimmed);
}

// Sub-records are read on their own here, so the messages carry no trace around them.
TEST(DictationTraceReading, SubRecordsFollowTheirRules) {
  // With several members missing, the first in table order is named, so {} reports `duration_ms`.
  // Sources are compared exactly, which is why "mic " with a trailing space is refused, and 256 is
  // the first number past a u8. A null for `device_lost` is refused because that flag is not
  // optional.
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
  // Given just `asr_backend`, the error names `asr`, the earliest missing member. The array of six
  // stops at `prompt_version`, the seventh place, which must stand even when absent.
  expect_errors<EngineInfo>({
      {"{\"asr\":\"a\",\"asr_model\":\"b\"}", "missing field `asr_backend`"},
      {"{\"asr_backend\":\"c\"}", "missing field `asr`"},
      {"{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"local_profile\":\"ultra\"}",
       "unknown variant `ultra`, expected one of `low`, `base`, `gpu`"},
      {"[\"a\",\"b\",\"c\",null,null,null]", "invalid length 6, expected struct EngineInfo with 8 elements"},
      {"null", "invalid type: null, expected struct EngineInfo"},
  });
  // `layers_offloaded` takes exactly two numbers. An array that is too short reports its length,
  // while one with a ninth element reports trailing characters, because all eight members were
  // already filled.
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
  // 8.0 is refused for `ram_gb` although it is a whole number: an integer member wants a number
  // written without a fraction.
  expect_errors<MachineInfo>({
      {"{\"chip\":\"x\"}", "missing field `os`"},
      {"{\"os\":\"linux\",\"ram_gb\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"os\":\"linux\",\"ram_gb\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"os\":\"linux\",\"ram_gb\":8.0}", "invalid type: floating point `8.0`, expected u32"},
      {"[\"linux\",null,null]", "invalid length 3, expected struct MachineInfo with 5 elements"},
  });
  // [1,2,3,4] reports length 5, not 4: the fifth place, `normalize`, may be missing and is passed
  // over, and the sixth, `cleanup`, is the first that must stand. 18446744073709551616 is 2^64,
  // too large for a u64, so it is read as a floating point number and refused by type.
  expect_errors<TimingsMs>({
      {"[1,2,3,4]", "invalid length 5, expected struct TimingsMs with 12 elements"},
      {"{\"e2e\":18446744073709551616}", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"{\"e2e\":-1}", "invalid value: integer `-1`, expected u64"},
      {"{\"capture_breakdown\":{\"resample\":null}}", "invalid type: null, expected u64"},
      {"{\"capture_breakdown\":{\"ring_wait\":2.5}}", "invalid type: floating point `2.5`, expected u64"},
      {"{\"capture_breakdown\":[1,2,3,4,5,6,7]}", "trailing characters"},
      {"[]", "invalid length 0, expected struct TimingsMs with 12 elements"},
  });
  // The array lacks its third place, `judge_score`, which would have to be null.
  expect_errors<QualityInfo>({
      {"[0.1,null]", "invalid length 2, expected struct QualityInfo with 3 elements"},
      {"{\"wer\":\"high\"}", "invalid type: string \"high\", expected f32"},
  });
  // The members may be missing but not null, since they are a plain count and a plain flag.
  expect_errors<NormalizeInfo>({{"{\"edits\":-1}", "invalid value: integer `-1`, expected u32"},
                                {"{\"degraded\":null}", "invalid type: null, expected a boolean"}});
  // The list of attempts may be left out but not null. Errors inside an attempt are reported
  // against that attempt: six of its seven elements give a length error for CleanupAttemptCost and
  // not for CostInfo.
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
  // A member missing inside the nested engine is named without its path, as plain `asr`. The array
  // case has seven places filled, and the eighth, `os`, is required.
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

// The counterpart of the refusals above: missing members must give the same record as a
// default-constructed one.
TEST(DictationTraceReading, DefaultsAndAcceptedForms) {
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("{}").value(), CaptureBreakdownMs{});
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("{\"ring_wait\":5}").value(), (CaptureBreakdownMs{5, 0, 0, 0, 0, 0}));
  // Two elements fill `ring_wait` and `downmix`; the other four stay 0.
  EXPECT_EQ(velto_base::json::from_text<CaptureBreakdownMs>("[3,4]").value(), (CaptureBreakdownMs{3, 4, 0, 0, 0, 0}));
  // Null is refused for the record itself but means absent once the record is wrapped in an
  // optional.
  EXPECT_EQ(velto_base::json::from_text<std::optional<CaptureBreakdownMs>>("null").value(), std::nullopt);

  EXPECT_EQ(velto_base::json::from_text<TimingsMs>("{}").value(), TimingsMs{});
  // Eight elements reach exactly to `e2e`, and the last four members may be left off, so the array
  // is complete at this length.
  const auto eight = velto_base::json::from_text<TimingsMs>("[1,2,3,4,5,6,7,8]").value();
  EXPECT_EQ(eight.e2e, 8u);
  EXPECT_EQ(eight.capture_open, std::nullopt);
  // 2^64 - 1 cannot be held exactly by a double, so this passes only if the number is read as an
  // integer all the way.
  EXPECT_EQ(velto_base::json::from_text<TimingsMs>("{\"e2e\":18446744073709551615}").value().e2e,
            std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(velto_base::json::from_text<QualityInfo>("{}").value(), QualityInfo{});
  // Exact comparison works because both sides are the float nearest to 0.1.
  EXPECT_EQ(velto_base::json::from_text<QualityInfo>("[0.1,null,null]").value().wer, 0.1f);
  // The five values are edits, reasserted, unrestorable, degraded and silent_skips, so the 5 lands
  // in `edits`.
  EXPECT_EQ(velto_base::json::from_text<NormalizeInfo>("[5]").value(), (NormalizeInfo{5, 0, 0, false, 0}));
  EXPECT_EQ(velto_base::json::from_text<NormalizeInfo>("{\"degraded\":true}").value(), (NormalizeInfo{0, 0, 0, true, 0}));
  // An unknown member is skipped whatever its shape, here an array.
  EXPECT_EQ(velto_base::json::from_text<MergeDecisionCounts>("{\"other\":[1]}").value(), MergeDecisionCounts{});
  EXPECT_EQ(velto_base::json::from_text<MergeDecisionCounts>("[]").value(), MergeDecisionCounts{});

  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{}").value(), CostInfo{});
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("[]").value(), CostInfo{});
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_tokens_in\":12}").value(), (CostInfo{{}, 0.0, 12, 0}));
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_tokens_in\":4294967295}").value().total_tokens_in, 4294967295u);
  // An amount may be written without a fraction, unlike the reverse case, where an integer member
  // refuses 8.0.
  EXPECT_EQ(velto_base::json::from_text<CostInfo>("{\"total_cost_usd\":3}").value().total_cost_usd, 3.0);
  const auto attempt = velto_base::json::from_text<CleanupAttemptCost>(
      "{\"provider\":\"p\",\"model\":\"m\",\"success\":true,\"tokens_in\":1,\"tokens_out\":2,\"cost_usd\":0.5,"
      "\"latency_ms\":9,\"extra\":{\"x\":[]}}");
  // The extra member leaves no mark on the record, which equals one built from the seven known
  // values.
  EXPECT_EQ(attempt.value(), (CleanupAttemptCost{"p", "m", true, 1, 2, 0.5, 9}));

  EXPECT_EQ(velto_base::json::from_text<EngineInfo>("{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"x\":[1]}").value(),
            (EngineInfo{"a", "b", "c"}));
  // The shortest array accepted: seven places, with `local_profile` left off the end.
  EXPECT_EQ(velto_base::json::from_text<EngineInfo>("[\"a\",\"b\",\"c\",null,null,null,null]").value(), (EngineInfo{"a", "b", "c"}));
  EXPECT_EQ(velto_base::json::from_text<EngineInfo>(
                "{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\",\"local_profile\":{\"base\":null}}")
                .value()
                .local_profile,
            LocalProfileLevel::Base);
  // 4294967295 is the largest u32, one below the number refused above, and both places of the pair
  // are kept in order.
  EXPECT_EQ(velto_base::json::from_text<ModelPlacement>("{\"model_id\":\"m\",\"backend\":\"b\",\"load_ms\":0,"
                                            "\"layers_offloaded\":[0,33],\"device_bytes_mib\":4294967295}")
                .value()
                .layers_offloaded,
            (std::pair<std::uint32_t, std::uint32_t>{0, 33}));
  EXPECT_EQ(velto_base::json::from_text<MachineInfo>("{\"os\":\"linux\"}").value(), MachineInfo{"linux"});
  // Four places are enough, as `os_version` may be left off.
  EXPECT_EQ(velto_base::json::from_text<MachineInfo>("[\"linux\",null,null,null]").value(), MachineInfo{"linux"});

  // The id is a single space, which counts as non-empty, and 255 is the largest rank a u8 holds.
  const auto audio = velto_base::json::from_text<AudioInfo>("{\"duration_ms\":1,\"source\":\"replay: \",\"input_rank\":255}");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->source, AudioSource::replay(" "));
  EXPECT_EQ(audio->input_rank, 255);
  // The id keeps its own colon and space, because just the leading "replay:" is taken off.
  EXPECT_EQ(velto_base::json::from_text<AudioInfo>("{\"duration_ms\":1,\"source\":\"replay:a:b c\"}").value().source,
            AudioSource::replay("a:b c"));
  EXPECT_EQ(velto_base::json::from_text<AudioInfo>("[7,\"mic\"]").value(), (AudioInfo{7, AudioSource::mic()}));
}

TEST(DictationTraceReading, RedactsTheFailureTextOnEveryRead) {
  // Four backslashes in this literal are two in the JSON and one in the text that is read, so the
  // second path reaches the redaction with single backslashes.
  const auto report = velto_base::json::from_text<StageFailureReportWire>(
      "{\"stage\":\"asr\",\"error\":\"could not open /home/ana/model.onnx: missing, see C:\\\\Users\\\\ana\\\\x.log\","
      "\"engine\":{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\"},\"os\":\"linux\"}");
  ASSERT_TRUE(report) << report.error().text();
  // The colon after the first path and the words around both paths have to survive; the paths
  // alone are replaced.
  EXPECT_EQ(report->error, "could not open <path redacted>: missing, see <path redacted>");
  EXPECT_EQ(report->device, std::nullopt);
  // Writes the redacted report and reads it once more, which redacts a second time. Equality shows
  // that the placeholder is not altered by another pass.
  const auto again = velto_base::json::from_text<StageFailureReportWire>(velto_base::json::to_text(*report).value());
  EXPECT_EQ(again.value(), *report);
}

TEST(DictationTraceReading, NullCostReadsAsZero) {
  // The writer writes a non-finite amount as null; such a row must still read.
  DictationTrace trace = deserialize_dictation_trace(minimal_trace()).value();
  // Puts a non-finite amount in both places that hold one: infinity in the total here and NaN in
  // an attempt on the next line.
  trace.cost.total_cost_usd = std::numeric_limits<double>::infinity();
  trace.cost.attempts.push_back({"own_server", "m", false, 1, 0, std::nan(""), 3});
  // `value()` would throw if the writer refused. Costs are written as null here, whereas a
  // non-finite audio or quality figure makes serialization fail.
  const std::string text = serialize_dictation_trace(trace).value();
  EXPECT_NE(text.find("\"cost_usd\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"total_cost_usd\":null"), std::string::npos) << text;
  const auto read = deserialize_dictation_trace(text);
  ASSERT_TRUE(read) << read.error().text();
  // The amount comes back as zero and not as infinity, so this trace does not equal the one that
  // was written.
  EXPECT_EQ(read->cost.total_cost_usd, 0.0);
  EXPECT_EQ(read->cost.attempts.at(0).cost_usd, 0.0);
}

TEST(DictationTraceWriting, RefusesNonFiniteFigures) {
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  const auto inf = std::numeric_limits<float>::infinity();
  // The end of the message is the same for all audio figures, so each case adds just the member
  // name and the value. The quality text below differs in the name of the measurement.
  const std::string audio_tail =
      ") -- refusing to serialize; a non-finite noise-level measurement indicates a bug in whatever computed it, "
      "not a valid \"not measured\" value (which is None, not NaN/Infinity)";
  const std::string quality_tail =
      ") -- refusing to serialize; a non-finite quality measurement indicates a bug in whatever computed it, not a "
      "valid \"not measured\" value (which is None, not NaN/Infinity)";
  // `change` spoils a default trace, and `refusal` is the complete error text it should lead to.
  struct Case {
    std::function<void(DictationTrace&)> change;
    std::string refusal;
  };
  // The lambdas capture `nan` and `inf` by reference, which works because both outlive this table.
  const Case cases[] = {
      {[&](DictationTrace& t) { t.audio.rms_dbfs = nan; }, "AudioInfo.rms_dbfs is not finite (NaN" + audio_tail},
      {[&](DictationTrace& t) { t.audio.peak_dbfs = inf; }, "AudioInfo.peak_dbfs is not finite (inf" + audio_tail},
      {[&](DictationTrace& t) {
         // The peak is set first, yet the refusal names `rms_dbfs`: the order of the check counts,
         // not the order of assignment.
         t.audio.peak_dbfs = inf;
         t.audio.rms_dbfs = nan;
       },
       "AudioInfo.rms_dbfs is not finite (NaN" + audio_tail},
      {[&](DictationTrace& t) { t.audio.noise_floor_drop_db = -inf; },
       "AudioInfo.noise_floor_drop_db is not finite (-inf" + audio_tail},
      {[&](DictationTrace& t) { t.quality.wer = nan; }, "QualityInfo.wer is not finite (NaN" + quality_tail},
      {[&](DictationTrace& t) { t.quality.edit_ratio = inf; }, "QualityInfo.edit_ratio is not finite (inf" + quality_tail},
  };
  for (const auto& c : cases) {
    // A fresh trace for each case keeps one case's bad figure from being reported in the next.
    DictationTrace trace;
    c.change(trace);
    auto compact = serialize_dictation_trace(trace);
    // Ends the test if the trace was written after all, since `error()` may not be called on a
    // result that holds a value.
    ASSERT_FALSE(compact.has_value()) << c.refusal;
    EXPECT_EQ(compact.error(), c.refusal);
    // The pretty form has to refuse with the identical text, so neither style lets such a figure
    // through.
    auto pretty = serialize_dictation_trace_pretty(trace);
    ASSERT_FALSE(pretty.has_value());
    EXPECT_EQ(pretty.error(), c.refusal);
  }
}

TEST(DictationTraceWriting, WritesFloatsShortestAndLeavesOutAbsentValueSets) {
  DictationTrace trace;
  trace.audio.rms_dbfs = -23.5f;
  // -42.7 has no exact float form; widened to double it would print as about -42.70000076. The
  // expected text therefore shows that the shortest digits for a float are used.
  trace.audio.peak_dbfs = -42.7f;
  trace.quality.wer = 0.25f;
  // Set so that one of the members left out when absent does appear, which lets its place among
  // the others be checked.
  trace.trigger = DictationTrigger::Hold;
  const std::string text = serialize_dictation_trace(trace).value();
  EXPECT_NE(text.find("\"rms_dbfs\":-23.5,\"peak_dbfs\":-42.7,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"quality\":{\"wer\":0.25,\"edit_ratio\":null,\"judge_score\":null}"), std::string::npos);
  EXPECT_NE(text.find("\"vad_decision\":null,\"cost\":{\"attempts\":[],\"total_cost_usd\":0.0,"
                      "\"total_tokens_in\":0,\"total_tokens_out\":0}"),
            std::string::npos)
      << text;
  // `trigger` directly follows `failed_stage` because the two members between them in the table
  // are absent and leave no null behind.
  EXPECT_NE(text.find("\"failed_stage\":null,\"trigger\":\"hold\",\"vad_decision\":null"), std::string::npos) << text;
  for (const char* key : {"asr_strategy", "asr_fallback_reason", "auto_stop", "clipboard_fallback_cause",
                          "cleanup_skipped", "cleanup_failure", "local_profile", "os_version"}) {
    // The search covers the whole text, so it also reaches `local_profile` and `os_version` in the
    // nested records. The quotes around the key keep it from matching part of a longer name.
    EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  // The table has two more members after `cleanup_placement`, and both are left out when absent,
  // so the object closes here.
  EXPECT_TRUE(text.ends_with("\"failure\":null,\"asr_placement\":null,\"cleanup_placement\":null}")) << text;
  // Omitted members and nulls both read back as absent, so the trace survives the round trip
  // unchanged.
  EXPECT_EQ(deserialize_dictation_trace(text).value(), trace);
}

TEST(DictationTraceFilling, RoundsFractionalDurations) {
  // Covers both sides of a half, then the inputs that must give 0 (negative, zero, NaN and
  // negative infinity), then those past the 64-bit range, which stop at the largest value.
  const std::pair<double, std::uint64_t> cases[] = {
      {1.4, 1}, {1.5, 2}, {-0.2, 0}, {0.0, 0}, {std::nan(""), 0}, {-std::numeric_limits<double>::infinity(), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()}, {std::numeric_limits<double>::infinity(),
                                                           std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [ms, expected] : cases) EXPECT_EQ(whole_milliseconds(ms), expected) << ms;
}

TEST(AudioSource, ParsesAndWritesBothForms) {
  EXPECT_EQ(parse_audio_source("mic").value(), AudioSource::mic());
  EXPECT_EQ(parse_audio_source("replay:x").value(), AudioSource::replay("x"));
  // The bare prefix and a text that is no source at all are told apart by kind, as each leads to a
  // different message.
  EXPECT_EQ(parse_audio_source("replay:").error().kind, AudioSourceError::Kind::EmptyCorpusId);
  EXPECT_EQ(parse_audio_source("").error().kind, AudioSourceError::Kind::NotASource);
  // A text that merely begins with "mic" is not the microphone, and the error keeps the whole
  // input for quoting.
  EXPECT_EQ(parse_audio_source("microphone").error().text, "microphone");
  // An id with a colon needs no escaping, because the parser cuts at the fixed prefix and not at
  // the last colon.
  EXPECT_EQ(audio_source_text(AudioSource::replay("c:1")), "replay:c:1");
  EXPECT_EQ(audio_source_text(AudioSource::mic()), "mic");
}

}  // namespace
}  // namespace velto_core::trace
