/*
 * Checks how dictation traces are read from and written to JSON, down to the exact wording of each
 * refusal. Most reading cases take the minimal stored trace and swap one piece of its text, so a
 * refusal can be traced to that one change. The writing cases start from a default DictationTrace,
 * set a few figures and look for exact pieces of the output. Round trips tie the two sides
 * together: what was written must read back, equal to the original unless a cost was not finite.
 * The last test covers the rounding of durations on its own.
 */
#include "velto_core/trace/dictation_trace.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/trace_test_support.hpp"

namespace velto_core::trace {
namespace {

std::string minimal_trace() { return testing::fixture("dictation_trace_minimal.compact.json"); }

// The minimal stored trace with one piece of its text replaced.
std::string trace_with(const std::string& from, const std::string& to) {
  // Each call edits its own copy, so replacements never add up from one case to the next.
  std::string text = minimal_trace();
  // The first match is the one replaced. Search texts begin with the opening quote of a key, so
  // "failure" cannot match the tail of "cleanup_failure".
  const auto at = text.find(from);
  // An ASSERT macro needs a function returning void, so this records the failure and goes on. The
  // check below then skips the replace, which would throw on npos, and the unchanged text is
  // returned.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using testing::expect_errors;

TEST(DictationTraceReading, RefusesWhatTheRecordCannotHold) {
  // Each pair is a text and the message it must give, without the position. Edits keep the JSON
  // well formed, so the record reader refuses them and not the parser: in the null cost case the
  // old cost object becomes the value of an unknown member "x". 4294967296 is 2^32, one more than
  // a u32 holds.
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

TEST(DictationTraceReading, ErrorsCarryTheirPosition) {
  // Lines and columns count from 1. On the second line two spaces, the quoted key, the colon and a
  // space fill columns 1 to 11, so the 5 stands at column 12.
  const auto wrong_type = deserialize_dictation_trace("{\n  \"event\": 5\n}");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().text(), "invalid type: integer `5`, expected a string at line 2 column 12");
  // A syntax error points at the character that could not follow: the closing brace is the 14th
  // character, right after the comma.
  const auto not_json = deserialize_dictation_trace("{\"event\":\"x\",}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().text(), "trailing comma at line 1 column 14");
}

TEST(DictationTraceReading, AcceptsOlderAndNewerTexts) {
  // An older entry, without the segmentation, normalisation, failure and placement members.
  const std::string current = minimal_trace();
  // Cuts the text just before the comma that leads to "segmented" and closes the outer object
  // again. This works only while "segmented" is a member of the outer object and the newer members
  // come after it.
  const std::string older = current.substr(0, current.find(",\"segmented\"")) + "}";
  auto read = deserialize_dictation_trace(older);
  ASSERT_TRUE(read) << read.error().text() << "\n" << older;
  // Equality here means that each member cut off gets, when missing, the same value the minimal
  // trace spells out.
  EXPECT_EQ(*read, deserialize_dictation_trace(minimal_trace()).value());

  // Newer members of any shape are skipped; null stands for absent; one-member objects name values.
  auto newer = deserialize_dictation_trace(
      trace_with("\"failure\":null", "\"from_the_future\":{\"a\":[1,{\"b\":null}]},\"asr_strategy\":null,"
                                     "\"trigger\":{\"hold\":null},\"failure\":null"));
  ASSERT_TRUE(newer) << newer.error().text();
  EXPECT_EQ(newer->asr_strategy, std::nullopt);
  EXPECT_EQ(newer->trigger, DictationTrigger::Hold);
  EXPECT_EQ(deserialize_dictation_trace(trace_with("\"vad_decision\":null", "\"vad_decision\":{\"trimmed\":null}"))
                .value()
                .vad_decision,
            VadDecision::Trimmed);
}

TEST(DictationTraceReading, RedactsTheFailureTextOnEveryRead) {
  // The backslashes are escaped twice, once for C++ and once for JSON, so the reader sees
  // C:\Users\ana\x.log.
  const auto report = velto_base::json::from_text<StageFailureReportWire>(
      "{\"stage\":\"asr\",\"error\":\"could not open /home/ana/model.onnx: missing, see C:\\\\Users\\\\ana\\\\x.log\","
      "\"engine\":{\"asr\":\"a\",\"asr_model\":\"b\",\"asr_backend\":\"c\"},\"os\":\"linux\"}");
  ASSERT_TRUE(report) << report.error().text();
  // The colon after the first path stays: a path ends before it, and the words around both paths
  // are kept.
  EXPECT_EQ(report->error, "could not open <path redacted>: missing, see <path redacted>");
  EXPECT_EQ(report->device, std::nullopt);
  // Redacting has to be repeatable. The marker left by the first read must pass through a second
  // read unchanged, or stored reports would alter each time they are loaded.
  const auto again = velto_base::json::from_text<StageFailureReportWire>(velto_base::json::to_text(*report).value());
  EXPECT_EQ(again.value(), *report);
}

TEST(DictationTraceReading, NullCostReadsAsZero) {
  // The writer writes a non-finite amount as null; such a row must still read.
  DictationTrace trace = deserialize_dictation_trace(minimal_trace()).value();
  // Cost figures differ from audio and quality figures here: a non-finite one does not make the
  // writer refuse the trace.
  trace.cost.total_cost_usd = std::numeric_limits<double>::infinity();
  trace.cost.attempts.push_back({"own_server", "m", false, 1, 0, std::nan(""), 3});
  const std::string text = serialize_dictation_trace(trace).value();
  // The quote before cost_usd keeps this search from being met by total_cost_usd, so the two
  // checks are independent.
  EXPECT_NE(text.find("\"cost_usd\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"total_cost_usd\":null"), std::string::npos) << text;
  const auto read = deserialize_dictation_trace(text);
  ASSERT_TRUE(read) << read.error().text();
  // The trip loses information: infinity and NaN both come back as 0.0, so the trace read is not
  // equal to the one written.
  EXPECT_EQ(read->cost.total_cost_usd, 0.0);
  EXPECT_EQ(read->cost.attempts.at(0).cost_usd, 0.0);
}

TEST(DictationTraceWriting, RefusesNonFiniteFigures) {
  // Static storage lets the lambdas below use these without a capture, and only lambdas without
  // captures convert to the function pointer in Case.
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  static constexpr float inf = std::numeric_limits<float>::infinity();
  const std::string audio_tail =
      ") -- refusing to serialize; a non-finite noise-level measurement indicates a bug in whatever computed it, "
      "not a valid \"not measured\" value (which is None, not NaN/Infinity)";
  const std::string quality_tail =
      ") -- refusing to serialize; a non-finite quality measurement indicates a bug in whatever computed it, not a "
      "valid \"not measured\" value (which is None, not NaN/Infinity)";
  struct Case {
    void (*change)(DictationTrace&);
    std::string refusal;
  };
  const Case cases[] = {
      {[](DictationTrace& t) { t.audio.rms_dbfs = nan; }, "AudioInfo.rms_dbfs is not finite (NaN" + audio_tail},
      {[](DictationTrace& t) { t.audio.peak_dbfs = inf; }, "AudioInfo.peak_dbfs is not finite (inf" + audio_tail},
      {[](DictationTrace& t) {
         // Two bad figures give one refusal. The peak is set first, yet rms_dbfs is named, so the
         // order of checking decides and not the order of assignment.
         t.audio.peak_dbfs = inf;
         t.audio.rms_dbfs = nan;
       },
       "AudioInfo.rms_dbfs is not finite (NaN" + audio_tail},
      {[](DictationTrace& t) { t.audio.noise_floor_drop_db = -inf; },
       "AudioInfo.noise_floor_drop_db is not finite (-inf" + audio_tail},
      {[](DictationTrace& t) { t.quality.wer = nan; }, "QualityInfo.wer is not finite (NaN" + quality_tail},
      {[](DictationTrace& t) { t.quality.edit_ratio = inf; }, "QualityInfo.edit_ratio is not finite (inf" + quality_tail},
  };
  for (const auto& c : cases) {
    DictationTrace trace;
    c.change(trace);
    // Both forms must refuse with the same words, so a caller can switch style without meeting a
    // different error.
    auto compact = serialize_dictation_trace(trace);
    ASSERT_FALSE(compact.has_value()) << c.refusal;
    EXPECT_EQ(compact.error(), c.refusal);
    auto pretty = serialize_dictation_trace_pretty(trace);
    ASSERT_FALSE(pretty.has_value());
    EXPECT_EQ(pretty.error(), c.refusal);
  }
}

TEST(DictationTraceWriting, WritesFloatsShortestAndLeavesOutAbsentValueSets) {
  DictationTrace trace;
  trace.audio.rms_dbfs = -23.5f;
  // -42.7 has no exact binary form. Widened to double, this float would print as about
  // -42.70000076, so the check below shows that the shortest digits for a float are written.
  trace.audio.peak_dbfs = -42.7f;
  trace.quality.wer = 0.25f;
  trace.trigger = DictationTrigger::Hold;
  const std::string text = serialize_dictation_trace(trace).value();
  EXPECT_NE(text.find("\"rms_dbfs\":-23.5,\"peak_dbfs\":-42.7,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"quality\":{\"wer\":0.25,\"edit_ratio\":null,\"judge_score\":null}"), std::string::npos);
  EXPECT_NE(text.find("\"vad_decision\":null,\"cost\":{\"attempts\":[],\"total_cost_usd\":0.0,"
                      "\"total_tokens_in\":0,\"total_tokens_out\":0}"),
            std::string::npos)
      << text;
  // Absent values are written in two ways: vad_decision stays as null, while the keys in the loop
  // below are left out altogether.
  EXPECT_NE(text.find("\"failed_stage\":null,\"trigger\":\"hold\",\"vad_decision\":null"), std::string::npos) << text;
  for (const char* key : {"asr_strategy", "asr_fallback_reason", "auto_stop", "clipboard_fallback_cause",
                          "cleanup_skipped", "cleanup_failure", "local_profile", "os_version"}) {
    EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  EXPECT_TRUE(text.ends_with("\"failure\":null,\"asr_placement\":null,\"cleanup_placement\":null}")) << text;
  // Left-out members must read back as absent for this to hold.
  EXPECT_EQ(deserialize_dictation_trace(text).value(), trace);
}

TEST(DictationTraceFilling, RoundsFractionalDurations) {
  // Halves round up, as 1.5 gives 2. Negative values and NaN give 0, and anything past the 64-bit
  // range, such as 1e30, stops at the largest value. A plain cast of such doubles would be
  // undefined behaviour.
  const std::pair<double, std::uint64_t> cases[] = {
      {1.4, 1}, {1.5, 2}, {-0.2, 0}, {0.0, 0}, {std::nan(""), 0}, {-std::numeric_limits<double>::infinity(), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()}, {std::numeric_limits<double>::infinity(),
                                                           std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [ms, expected] : cases) EXPECT_EQ(whole_milliseconds(ms), expected) << ms;
}

}  // namespace
}  // namespace velto_core::trace
