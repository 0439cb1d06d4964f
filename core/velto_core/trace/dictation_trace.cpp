/*
 * Turns dictation traces into JSON text and back. Most records are described by a constexpr table
 * that pairs JSON names with struct members, and reading and writing share that table, so its
 * order is both the written order and the order of the positional array form. An audio source is
 * stored as one string, built and parsed by the same functions that callers use. Audio and quality
 * figures are checked for finiteness before they are written, and a failure report has its error
 * text redacted when it is read. A refusal by a codec comes back as the error side of the
 * serialize functions.
 */
#include "velto_core/trace/dictation_trace.hpp"

#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "velto_core/crash_report/redact_paths.hpp"
#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {
namespace {

// Shared by the parser and the writer, so the two spellings cannot drift apart.
constexpr std::string_view kReplayPrefix = "replay:";

// A text in double quotes with the escapes of a debug print.
std::string debug_quoted(std::string_view text) {
  // For example, a text of a, a quote and b comes out as "a\"b", with the outer quotes included.
  std::string out = "\"";
  for (const char c : text) {
    // Plain `char` may be signed, and then bytes from 0x80 up would be negative and pass the `<
    // 0x20` test below. The unsigned copy lets the bytes of multi-byte UTF-8 sequences through
    // unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Meant for non-finite values, as a finite one would also be named "inf" or "-inf". NaN has to be
// tested first because `f > 0` is false for it, which would label it "-inf".
std::string float_debug(float f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "inf" : "-inf";
}

// Writes the refusal of the first present figure that is not finite, in the given order.
void refuse_non_finite(json::Writer& w, std::string_view record,
                       std::initializer_list<std::pair<std::string_view, const std::optional<float>*>> figures,
                       std::string_view what) {
  // The list order decides which figure is named when several are bad: with a NaN `rms_dbfs` and
  // an infinite `peak_dbfs`, the refusal names `rms_dbfs`, which is listed first.
  for (const auto& [key, figure] : figures) {
    // `*figure` is the optional and `**figure` its value. An absent figure is skipped here and
    // later written as null.
    if (*figure && !std::isfinite(**figure)) {
      w.fail(fmt::format("{}.{} is not finite ({}) -- refusing to serialize; a non-finite {} indicates a bug in "
                         "whatever computed it, not a valid \"not measured\" value (which is None, not NaN/Infinity)",
                         record, key, float_debug(**figure), what));
      // One refusal per call; later figures are not looked at.
      return;
    }
  }
}

}  // namespace

// Rounds to the nearest whole number, halves upward for positive input, and clamps at both ends:
// 1.4 gives 1, 1.5 gives 2, -0.2 gives 0 and 1e30 gives the largest 64-bit value.
std::uint64_t whole_milliseconds(double ms) {
  // Written as a negated comparison so that NaN, for which `ms > 0` is false, gives 0 along with
  // zero and negative input.
  if (!(ms > 0)) return 0;
  const double rounded = std::round(ms);
  // 2^64 is the first double beyond the 64-bit range.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // The value is now between 0 and below 2^64. Converting a double outside that range would be
  // undefined behaviour, so both earlier returns have to stay ahead of this cast.
  return static_cast<std::uint64_t>(rounded);
}

// The match is exact: case matters and spaces are not trimmed, so "MIC" and "mic " are both
// refused. On failure the text is moved into the error, which lets the message quote what was
// given.
std::expected<AudioSource, AudioSourceError> parse_audio_source(std::string text) {
  if (text == "mic") return AudioSource::mic();
  if (text.starts_with(kReplayPrefix)) {
    // The bare prefix gets its own error kind, so the message can ask for a corpus id instead of
    // calling the text an unknown source.
    if (text.size() == kReplayPrefix.size()) {
      return std::unexpected(AudioSourceError{AudioSourceError::Kind::EmptyCorpusId, std::move(text)});
    }
    // Everything after the first colon belongs to the id, further colons and spaces included:
    // "replay:a:b c" gives "a:b c", and a single space is accepted as an id.
    return AudioSource::replay(text.substr(kReplayPrefix.size()));
  }
  return std::unexpected(AudioSourceError{AudioSourceError::Kind::NotASource, std::move(text)});
}

// The inverse of `parse_audio_source`: "replay:" followed by the id. It relies on a source that is
// not the microphone holding a corpus id, since the optional is dereferenced.
std::string audio_source_text(const AudioSource& source) {
  if (source.is_mic()) return "mic";
  return std::string(kReplayPrefix) + *source.replay_corpus_id;
}

// The rejected text is quoted with escapes, so a line break or quote in it shows up as \n or \"
// and the message stays on one line.
std::string audio_source_error(const AudioSourceError& error) {
  if (error.kind == AudioSourceError::Kind::EmptyCorpusId) {
    return "audio source \"replay:\" prefix must be followed by a non-empty corpus id: " + debug_quoted(error.text);
  }
  return "audio source must be \"mic\" or \"replay:<corpus-id>\", got " + debug_quoted(error.text);
}

// Callers have to check the result: a non-finite audio or quality figure gives an error text
// instead of JSON, while a non-finite cost is written as null and does not fail.
std::expected<std::string, std::string> serialize_dictation_trace(const DictationTrace& trace) {
  return json::to_text(trace, json::Style::Compact);
}

// Goes through the same codecs as the compact form, so it refuses the same traces with the same
// texts.
std::expected<std::string, std::string> serialize_dictation_trace_pretty(const DictationTrace& trace) {
  return json::to_text(trace, json::Style::Pretty);
}

// Broken JSON and well-formed JSON of the wrong shape both come back as an error that carries a
// position in `text`.
json::Result<DictationTrace> deserialize_dictation_trace(std::string_view text) {
  return json::from_text<DictationTrace>(text);
}

}  // namespace velto_core::trace

namespace json = velto_core::json;
using namespace velto_core::trace;
using velto_core::trace::reading::InputTransportValue;
using velto_core::trace::reading::Nullable;

namespace {

// A cost amount: any number; null reads as 0.0, because the writer writes a non-finite
// amount as null and every written row must read back.
struct CostAmount {
  // The round trip is therefore lossy for such amounts: an infinite cost is written as null and
  // comes back as 0.0, not as infinity.
  static json::Result<double> read(const json::Value& v) {
    if (v.is_null()) return 0.0;
    return json::Codec<double>::read(v);
  }
  static void write(json::Writer& w, double f) { w.float64(f); }
};

// In the object form `os` alone is enough. In the array form the `pos_req` members must stand too,
// as null if absent: ["linux",null,null,null] reads, while ["linux",null,null] is refused with
// length 3. `os_version` is left out of the output when absent and may be left off the array.
constexpr auto kMachineInfo = std::tuple{
    json::req("os", &MachineInfo::os),
    json::pos_req(json::opt("chip", &MachineInfo::chip)),
    json::pos_req(json::opt("ram_gb", &MachineInfo::ram_gb)),
    json::pos_req(json::opt("gpu", &MachineInfo::gpu)),
    json::opt_omit("os_version", &MachineInfo::os_version),
};

// An object needs just `model_id`, `backend` and `load_ms`, but an array needs all eight places,
// since the optional members are `pos_req`. Reordering these lines would change the meaning of
// stored arrays.
constexpr auto kModelPlacement = std::tuple{
    json::req("model_id", &ModelPlacement::model_id),
    json::req("backend", &ModelPlacement::backend),
    json::pos_req(json::opt("device", &ModelPlacement::device)),
    json::req("load_ms", &ModelPlacement::load_ms),
    json::pos_req(json::opt("device_bytes_mib", &ModelPlacement::device_bytes_mib)),
    json::pos_req(json::opt("ram_bytes_mib", &ModelPlacement::ram_bytes_mib)),
    json::pos_req(json::opt("layers_offloaded", &ModelPlacement::layers_offloaded)),
    json::pos_req(json::opt("device_free_before_mib", &ModelPlacement::device_free_before_mib)),
};

// Seven places must stand in an array. The eighth, `local_profile`, may be missing there and is
// not written when absent.
constexpr auto kEngineInfo = std::tuple{
    json::req("asr", &EngineInfo::asr),
    json::req("asr_model", &EngineInfo::asr_model),
    json::req("asr_backend", &EngineInfo::asr_backend),
    json::pos_req(json::opt("vad", &EngineInfo::vad)),
    json::pos_req(json::opt("llm_provider", &EngineInfo::llm_provider)),
    json::pos_req(json::opt("llm_model", &EngineInfo::llm_model)),
    json::pos_req(json::opt("prompt_version", &EngineInfo::prompt_version)),
    json::opt_omit("local_profile", &EngineInfo::local_profile),
};

// Everything after `source` may be left off an array, so [7,"mic"] is a complete record. Members
// declared with plain `opt` are still written when absent, as null, unlike those with `opt_omit`.
constexpr auto kAudioInfo = std::tuple{
    json::req("duration_ms", &AudioInfo::duration_ms),
    json::req("source", &AudioInfo::source),
    json::opt("rms_dbfs", &AudioInfo::rms_dbfs),
    json::opt("peak_dbfs", &AudioInfo::peak_dbfs),
    json::opt("noise_floor_dbfs", &AudioInfo::noise_floor_dbfs),
    json::opt("noise_floor_drop_db", &AudioInfo::noise_floor_drop_db),
    json::opt("input_device", &AudioInfo::input_device),
    json::opt("ring_overruns", &AudioInfo::ring_overruns),
    json::opt("device_lost", &AudioInfo::device_lost),
    json::opt("denoise_flush_lost", &AudioInfo::denoise_flush_lost),
    json::opt("device_pinned", &AudioInfo::device_pinned),
    json::opt("device_rebound_by_name", &AudioInfo::device_rebound_by_name),
    json::opt("device_fell_back", &AudioInfo::device_fell_back),
    json::opt("input_rank", &AudioInfo::input_rank),
    json::opt<Nullable<InputTransportValue, InputTransport>>("input_transport", &AudioInfo::input_transport),
};

// Missing counters keep their defaults: [3,4] fills `ring_wait` and `downmix` and leaves the other
// four at 0. A null is refused, because these are plain integers and not optionals.
constexpr auto kCaptureBreakdownMs = std::tuple{
    json::opt("ring_wait", &CaptureBreakdownMs::ring_wait), json::opt("downmix", &CaptureBreakdownMs::downmix),
    json::opt("high_pass", &CaptureBreakdownMs::high_pass), json::opt("resample", &CaptureBreakdownMs::resample),
    json::opt("denoise", &CaptureBreakdownMs::denoise),     json::opt("fan_out", &CaptureBreakdownMs::fan_out),
};

// In the positional form only `normalize` and the last four may be left off.
constexpr auto kTimingsMs = std::tuple{
    json::pos_req(json::opt("hotkey", &TimingsMs::hotkey)),
    json::pos_req(json::opt("capture", &TimingsMs::capture)),
    json::pos_req(json::opt("vad_trim", &TimingsMs::vad_trim)),
    json::pos_req(json::opt("asr", &TimingsMs::asr)),
    json::opt("normalize", &TimingsMs::normalize),
    json::pos_req(json::opt("cleanup", &TimingsMs::cleanup)),
    json::pos_req(json::opt("inject", &TimingsMs::inject)),
    json::pos_req(json::opt("e2e", &TimingsMs::e2e)),
    json::opt("denoise_compute", &TimingsMs::denoise_compute),
    json::opt("denoise", &TimingsMs::denoise),
    json::opt("capture_breakdown", &TimingsMs::capture_breakdown),
    json::opt("capture_open", &TimingsMs::capture_open),
};

// An empty object reads as three absent figures, but an array has to carry all three places, so
// [0.1,null] is refused.
constexpr auto kQualityInfo = std::tuple{
    json::pos_req(json::opt("wer", &QualityInfo::wer)),
    json::pos_req(json::opt("edit_ratio", &QualityInfo::edit_ratio)),
    json::pos_req(json::opt("judge_score", &QualityInfo::judge_score)),
};

// A short array fills members from the front: [5] sets `edits` to 5 and leaves the rest at their
// defaults.
constexpr auto kNormalizeInfo = std::tuple{
    json::opt("edits", &NormalizeInfo::edits),       json::opt("reasserted", &NormalizeInfo::reasserted),
    json::opt("unrestorable", &NormalizeInfo::unrestorable), json::opt("degraded", &NormalizeInfo::degraded),
    json::opt("silent_skips", &NormalizeInfo::silent_skips),
};

// Both {} and [] read as all counts at their defaults, so texts without these counts stay
// readable.
constexpr auto kMergeDecisionCounts = std::tuple{
    json::opt("accepted", &MergeDecisionCounts::accepted),
    json::opt("accepted_on_retry", &MergeDecisionCounts::accepted_on_retry),
    json::opt("rejected_value_dropped", &MergeDecisionCounts::rejected_value_dropped),
    json::opt("rejected_no_improvement", &MergeDecisionCounts::rejected_no_improvement),
    json::opt("rejected_runaway", &MergeDecisionCounts::rejected_runaway),
    json::opt("rejected_empty_decode", &MergeDecisionCounts::rejected_empty_decode),
};

// All seven members are required. `cost_usd` has to be present as well, but its value may be null,
// which `CostAmount` reads as 0.0.
constexpr auto kCleanupAttemptCost = std::tuple{
    json::req("provider", &CleanupAttemptCost::provider),
    json::req("model", &CleanupAttemptCost::model),
    json::req("success", &CleanupAttemptCost::success),
    json::req("tokens_in", &CleanupAttemptCost::tokens_in),
    json::req("tokens_out", &CleanupAttemptCost::tokens_out),
    json::req<CostAmount>("cost_usd", &CleanupAttemptCost::cost_usd),
    json::req("latency_ms", &CleanupAttemptCost::latency_ms),
};

// The totals are members in their own right and are not derived here from `attempts`: an object
// with just `total_tokens_in` of 12 reads as 12 tokens and an empty list of attempts.
constexpr auto kCostInfo = std::tuple{
    json::opt("attempts", &CostInfo::attempts),
    json::opt<CostAmount>("total_cost_usd", &CostInfo::total_cost_usd),
    json::opt("total_tokens_in", &CostInfo::total_tokens_in),
    json::opt("total_tokens_out", &CostInfo::total_tokens_out),
};

// `os` is required and stands last, so an array can never be shortened: seven elements are refused
// because the eighth is missing.
constexpr auto kStageFailureReportWire = std::tuple{
    json::req("stage", &StageFailureReportWire::stage),
    json::req("error", &StageFailureReportWire::error),
    json::req("engine", &StageFailureReportWire::engine),
    json::pos_req(json::opt("audio_duration_ms", &StageFailureReportWire::audio_duration_ms)),
    json::pos_req(json::opt("sample_rate_hz", &StageFailureReportWire::sample_rate_hz)),
    json::pos_req(json::opt("chunk_count", &StageFailureReportWire::chunk_count)),
    json::pos_req(json::opt("device", &StageFailureReportWire::device)),
    json::req("os", &StageFailureReportWire::os),
};

// Members written as null when absent must stand in the positional form; members left out when
// absent, and defaulted ones, may be left off its end.
constexpr auto kDictationTrace = std::tuple{
    json::req("event", &DictationTrace::event),
    json::req("trace_id", &DictationTrace::trace_id),
    json::req("build", &DictationTrace::build),
    json::req("machine", &DictationTrace::machine),
    json::req("engine", &DictationTrace::engine),
    json::req("audio", &DictationTrace::audio),
    json::req("timings_ms", &DictationTrace::timings_ms),
    json::req("quality", &DictationTrace::quality),
    json::req("outcome", &DictationTrace::outcome),
    json::pos_req(json::opt("failed_stage", &DictationTrace::failed_stage)),
    json::opt_omit("asr_strategy", &DictationTrace::asr_strategy),
    json::opt_omit("asr_fallback_reason", &DictationTrace::asr_fallback_reason),
    json::opt_omit("trigger", &DictationTrace::trigger),
    json::opt_omit("auto_stop", &DictationTrace::auto_stop),
    json::opt_omit("clipboard_fallback_cause", &DictationTrace::clipboard_fallback_cause),
    json::pos_req(json::opt("vad_decision", &DictationTrace::vad_decision)),
    json::opt("cost", &DictationTrace::cost),
    json::opt("words_dictated", &DictationTrace::words_dictated),
    json::opt("chars_dictated", &DictationTrace::chars_dictated),
    json::pos_req(json::opt("process_rss_peak_mb", &DictationTrace::process_rss_peak_mb)),
    json::opt("segmented", &DictationTrace::segmented),
    json::opt("segment_count", &DictationTrace::segment_count),
    json::opt("merge_decisions", &DictationTrace::merge_decisions),
    json::opt("delivered_runaway", &DictationTrace::delivered_runaway),
    json::opt("normalize", &DictationTrace::normalize),
    json::pos_req(json::opt("failure", &DictationTrace::failure)),
    json::pos_req(json::opt("asr_placement", &DictationTrace::asr_placement)),
    json::pos_req(json::opt("cleanup_placement", &DictationTrace::cleanup_placement)),
    json::opt_omit("cleanup_skipped", &DictationTrace::cleanup_skipped),
    json::opt_omit("cleanup_failure", &DictationTrace::cleanup_failure),
};

}  // namespace

// These records need nothing beyond their tables. AudioInfo, QualityInfo and
// StageFailureReportWire have hand-written codecs further down because they add a check or a
// redaction. The quoted names appear in error texts such as "expected struct MachineInfo with 5
// elements", so changing one changes what readers of those errors see.
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MachineInfo, "struct MachineInfo", kMachineInfo)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::ModelPlacement, "struct ModelPlacement", kModelPlacement)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::EngineInfo, "struct EngineInfo", kEngineInfo)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::CaptureBreakdownMs, "struct CaptureBreakdownMs", kCaptureBreakdownMs)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::TimingsMs, "struct TimingsMs", kTimingsMs)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::NormalizeInfo, "struct NormalizeInfo", kNormalizeInfo)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MergeDecisionCounts, "struct MergeDecisionCounts",
                               kMergeDecisionCounts)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::CleanupAttemptCost, "struct CleanupAttemptCost", kCleanupAttemptCost)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::CostInfo, "struct CostInfo", kCostInfo)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::DictationTrace, "struct DictationTrace", kDictationTrace)

json::Result<AudioSource> json::Codec<AudioSource>::read(const json::Value& v) {
  // Tested before `as_string()`, so a number or null gets a type error and not a complaint about
  // the source text.
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  auto source = parse_audio_source(v.as_string());
  // The parser knows nothing of JSON, so the position of the value is added to its message here.
  if (!source) return std::unexpected(json::Error{audio_source_error(source.error()), v.pos()});
  return std::move(*source);
}

// Written as a plain string, so the source takes one value in the audio record and not a nested
// object.
void json::Codec<AudioSource>::write(json::Writer& w, const AudioSource& s) { w.string(audio_source_text(s)); }

// Reading adds nothing to the table; the codec is written by hand for the sake of the check in
// `write`.
json::Result<AudioInfo> json::Codec<AudioInfo>::read(const json::Value& v) {
  return json::read_record<AudioInfo>(v, "struct AudioInfo", kAudioInfo, true);
}

void json::Codec<AudioInfo>::write(json::Writer& w, const AudioInfo& x) {
  // The refusal is recorded in the writer and not returned, so `write_record` still runs after it.
  // `json::to_text` then hands back the refusal in place of the text. The order of the figures
  // here sets which one is reported first.
  refuse_non_finite(w, "AudioInfo",
                    {{"rms_dbfs", &x.rms_dbfs},
                     {"peak_dbfs", &x.peak_dbfs},
                     {"noise_floor_dbfs", &x.noise_floor_dbfs},
                     {"noise_floor_drop_db", &x.noise_floor_drop_db}},
                    "noise-level measurement");
  json::write_record(w, x, kAudioInfo);
}

json::Result<QualityInfo> json::Codec<QualityInfo>::read(const json::Value& v) {
  return json::read_record<QualityInfo>(v, "struct QualityInfo", kQualityInfo, true);
}

void json::Codec<QualityInfo>::write(json::Writer& w, const QualityInfo& x) {
  // Absent figures pass this check and are written as null, which is the form that stands for "not
  // measured".
  refuse_non_finite(w, "QualityInfo",
                    {{"wer", &x.wer}, {"edit_ratio", &x.edit_ratio}, {"judge_score", &x.judge_score}},
                    "quality measurement");
  json::write_record(w, x, kQualityInfo);
}

// A report read back has its error text redacted again, whatever the stored text held.
json::Result<StageFailureReportWire> json::Codec<StageFailureReportWire>::read(const json::Value& v) {
  auto report = json::read_record<StageFailureReportWire>(v, "struct StageFailureReportWire",
                                                          kStageFailureReportWire, true);
  // Runs on a successful read only, as a failed one holds no report to change. Redacting a text
  // that is already redacted has to leave it as it is, or a report would change on each round
  // trip.
  if (report) report->error = velto_core::crash_report::redact_paths(report->error);
  return report;
}

void json::Codec<StageFailureReportWire>::write(json::Writer& w, const StageFailureReportWire& x) {
  json::write_record(w, x, kStageFailureReportWire);
}
