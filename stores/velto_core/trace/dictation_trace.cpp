/*
 * Turns dictation traces into JSON text and back, and holds the text form of an audio source. One
 * table per record names its members, and the codecs at the end apply these tables for both
 * directions, so reading and writing cannot drift apart. Three records get codecs of their own
 * instead of the common macro: two refuse figures that are not finite before writing, and one
 * redacts paths after reading. The order of the entries in a table matters, because a record may
 * also be read from an array, where a value is known by its place alone.
 */
#include "velto_core/trace/dictation_trace.hpp"

#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "velto_core/trace/redact_paths.hpp"
#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {
namespace {

// Shared by the parser and the writer of audio sources, so that what one writes the other accepts.
constexpr std::string_view kReplayPrefix = "replay:";

// A text in double quotes with the escapes of a debug print.
std::string debug_quoted(std::string_view text) {
  // Used for text that was refused and may hold anything. A line break is shown as \n, so the
  // message stays on one line, and the quotes show where the text begins and ends.
  std::string out = "\"";
  for (const char c : text) {
    // Compared as unsigned: where char is signed, a byte of 0x80 or more would be negative and
    // pass for a control character. This way the bytes of UTF-8 letters go through unchanged.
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

// Expects a value that is not finite. Any positive number would be called "inf" here, so the
// caller has to test first.
std::string float_debug(float f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "inf" : "-inf";
}

// Writes the refusal of the first present figure that is not finite, in the given order.
void refuse_non_finite(velto_base::json::Writer& w, std::string_view record,
                       std::initializer_list<std::pair<std::string_view, const std::optional<float>*>> figures,
                       std::string_view what) {
  for (const auto& [key, figure] : figures) {
    // An absent figure passes, since it means "not measured" and is written as null. NaN and both
    // infinities are refused, as JSON has no number for them.
    if (*figure && !std::isfinite(**figure)) {
      w.fail(fmt::format("{}.{} is not finite ({}) -- refusing to serialize; a non-finite {} indicates a bug in "
                         "whatever computed it, not a valid \"not measured\" value (which is None, not NaN/Infinity)",
                         record, key, float_debug(**figure), what));
      // One refusal is enough. With two bad figures the message names the one listed first, so the
      // order of the list decides what the reader sees.
      return;
    }
  }
}

}  // namespace

std::uint64_t whole_milliseconds(double ms) {
  // Written as a negated comparison so that NaN, for which each comparison is false, gives 0 along
  // with zero and negative times.
  if (!(ms > 0)) return 0;
  // Halves round away from zero: 1.5 becomes 2 and 0.4 becomes 0, so a very short stage may show
  // as 0.
  const double rounded = std::round(ms);
  // 2^64 is the first double beyond the 64-bit range.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Converting a double outside the target's range is undefined in C++, which is why the two
  // checks above must come before this line.
  return static_cast<std::uint64_t>(rounded);
}

// Accepts exact text only: "Mic" or " mic" is not a source. "replay:abc" gives a replay of "abc".
// The text is taken by value, so that a refusal can move it into the error and the message can
// quote it.
std::expected<AudioSource, AudioSourceError> parse_audio_source(std::string text) {
  if (text == "mic") return AudioSource::mic();
  if (text.starts_with(kReplayPrefix)) {
    // The bare prefix gets an error of its own, as the form was right and only the id is missing.
    if (text.size() == kReplayPrefix.size()) {
      return std::unexpected(AudioSourceError{AudioSourceError::Kind::EmptyCorpusId, std::move(text)});
    }
    return AudioSource::replay(text.substr(kReplayPrefix.size()));
  }
  return std::unexpected(AudioSourceError{AudioSourceError::Kind::NotASource, std::move(text)});
}

// The inverse of parse_audio_source. A source that is not the microphone must carry a corpus id,
// since the optional is dereferenced without a check. An empty id would give "replay:", which the
// parser refuses.
std::string audio_source_text(const AudioSource& source) {
  if (source.is_mic()) return "mic";
  return std::string(kReplayPrefix) + *source.replay_corpus_id;
}

// The refused text goes through debug_quoted, so stray blanks and control characters can be seen
// in the message.
std::string audio_source_error(const AudioSourceError& error) {
  if (error.kind == AudioSourceError::Kind::EmptyCorpusId) {
    return "audio source \"replay:\" prefix must be followed by a non-empty corpus id: " + debug_quoted(error.text);
  }
  return "audio source must be \"mic\" or \"replay:<corpus-id>\", got " + debug_quoted(error.text);
}

// Both serializers go through the same codecs and differ only in layout, so either output can be
// read by deserialize_dictation_trace.
std::expected<std::string, std::string> serialize_dictation_trace(const DictationTrace& trace) {
  return velto_base::json::to_text(trace, velto_base::json::Style::Compact);
}

std::expected<std::string, std::string> serialize_dictation_trace_pretty(const DictationTrace& trace) {
  return velto_base::json::to_text(trace, velto_base::json::Style::Pretty);
}

velto_base::json::Result<DictationTrace> deserialize_dictation_trace(std::string_view text) {
  return velto_base::json::from_text<DictationTrace>(text);
}

}  // namespace velto_core::trace

namespace json = velto_base::json;
using namespace velto_core::trace;
using velto_core::trace::reading::InputTransportValue;
using velto_core::trace::reading::Nullable;

namespace {

// A cost amount: any number; null reads as 0.0, because the writer writes a non-finite
// amount as null and every written row must read back.
struct CostAmount {
  [[nodiscard]] static velto_base::json::Result<double> read(const velto_base::json::Value& v) {
    if (v.is_null()) return 0.0;
    return velto_base::json::Codec<double>::read(v);
  }
  // Unlike an audio level or a quality score, an amount that is not finite does not stop the trace
  // from being written. It comes back as 0.0, so such a value does not survive a round trip.
  static void write(velto_base::json::Writer& w, double f) { w.float64(f); }
};

// An entry marked pos_req may be null but has to hold its place in an array, while the last one
// may be left off. So four values are enough here, for example an os followed by three nulls, and
// a fifth gives os_version. In an object os_version is left out when absent, the others are
// written as null.
constexpr auto kMachineInfo = velto_base::json::Fields{
    velto_base::json::req("os", &MachineInfo::os),
    velto_base::json::pos_req(velto_base::json::opt("chip", &MachineInfo::chip)),
    velto_base::json::pos_req(velto_base::json::opt("ram_gb", &MachineInfo::ram_gb)),
    velto_base::json::pos_req(velto_base::json::opt("gpu", &MachineInfo::gpu)),
    velto_base::json::opt_omit("os_version", &MachineInfo::os_version),
};

// No entry may be left off the end, so the array form needs all eight values. Adding a member in
// the middle would shift the meaning of each later value in arrays already stored.
constexpr auto kModelPlacement = velto_base::json::Fields{
    velto_base::json::req("model_id", &ModelPlacement::model_id),
    velto_base::json::req("backend", &ModelPlacement::backend),
    velto_base::json::pos_req(velto_base::json::opt("device", &ModelPlacement::device)),
    velto_base::json::req("load_ms", &ModelPlacement::load_ms),
    velto_base::json::pos_req(velto_base::json::opt("device_bytes_mib", &ModelPlacement::device_bytes_mib)),
    velto_base::json::pos_req(velto_base::json::opt("ram_bytes_mib", &ModelPlacement::ram_bytes_mib)),
    velto_base::json::pos_req(velto_base::json::opt("layers_offloaded", &ModelPlacement::layers_offloaded)),
    velto_base::json::pos_req(velto_base::json::opt("device_free_before_mib", &ModelPlacement::device_free_before_mib)),
};

// The array form needs the first seven values; only local_profile may be missing.
constexpr auto kEngineInfo = velto_base::json::Fields{
    velto_base::json::req("asr", &EngineInfo::asr),
    velto_base::json::req("asr_model", &EngineInfo::asr_model),
    velto_base::json::req("asr_backend", &EngineInfo::asr_backend),
    velto_base::json::pos_req(velto_base::json::opt("vad", &EngineInfo::vad)),
    velto_base::json::pos_req(velto_base::json::opt("llm_provider", &EngineInfo::llm_provider)),
    velto_base::json::pos_req(velto_base::json::opt("llm_model", &EngineInfo::llm_model)),
    velto_base::json::pos_req(velto_base::json::opt("prompt_version", &EngineInfo::prompt_version)),
    velto_base::json::opt_omit("local_profile", &EngineInfo::local_profile),
};

// Only the length and the source are required, so an array of two values is already a complete
// record. The source goes through its own codec and is a string. The transport names its reader
// explicitly, wrapped in Nullable, instead of using the codec its type would have.
constexpr auto kAudioInfo = velto_base::json::Fields{
    velto_base::json::req("duration_ms", &AudioInfo::duration_ms),
    velto_base::json::req("source", &AudioInfo::source),
    velto_base::json::opt("rms_dbfs", &AudioInfo::rms_dbfs),
    velto_base::json::opt("peak_dbfs", &AudioInfo::peak_dbfs),
    velto_base::json::opt("noise_floor_dbfs", &AudioInfo::noise_floor_dbfs),
    velto_base::json::opt("noise_floor_drop_db", &AudioInfo::noise_floor_drop_db),
    velto_base::json::opt("input_device", &AudioInfo::input_device),
    velto_base::json::opt("ring_overruns", &AudioInfo::ring_overruns),
    velto_base::json::opt("device_lost", &AudioInfo::device_lost),
    velto_base::json::opt("denoise_flush_lost", &AudioInfo::denoise_flush_lost),
    velto_base::json::opt("device_pinned", &AudioInfo::device_pinned),
    velto_base::json::opt("device_rebound_by_name", &AudioInfo::device_rebound_by_name),
    velto_base::json::opt("device_fell_back", &AudioInfo::device_fell_back),
    velto_base::json::opt("input_rank", &AudioInfo::input_rank),
    velto_base::json::opt<Nullable<InputTransportValue, InputTransport>>("input_transport", &AudioInfo::input_transport),
};

// Each stage is optional in both forms, so an array may stop early: two values fill ring_wait and
// downmix and leave the rest unset.
constexpr auto kCaptureBreakdownMs = velto_base::json::Fields{
    velto_base::json::opt("ring_wait", &CaptureBreakdownMs::ring_wait), velto_base::json::opt("downmix", &CaptureBreakdownMs::downmix),
    velto_base::json::opt("high_pass", &CaptureBreakdownMs::high_pass), velto_base::json::opt("resample", &CaptureBreakdownMs::resample),
    velto_base::json::opt("denoise", &CaptureBreakdownMs::denoise),     velto_base::json::opt("fan_out", &CaptureBreakdownMs::fan_out),
};

// In the positional form only `normalize` and the last four may be left off.
constexpr auto kTimingsMs = velto_base::json::Fields{
    velto_base::json::pos_req(velto_base::json::opt("hotkey", &TimingsMs::hotkey)),
    velto_base::json::pos_req(velto_base::json::opt("capture", &TimingsMs::capture)),
    velto_base::json::pos_req(velto_base::json::opt("vad_trim", &TimingsMs::vad_trim)),
    velto_base::json::pos_req(velto_base::json::opt("asr", &TimingsMs::asr)),
    velto_base::json::opt("normalize", &TimingsMs::normalize),
    velto_base::json::pos_req(velto_base::json::opt("cleanup", &TimingsMs::cleanup)),
    velto_base::json::pos_req(velto_base::json::opt("inject", &TimingsMs::inject)),
    velto_base::json::pos_req(velto_base::json::opt("e2e", &TimingsMs::e2e)),
    velto_base::json::opt("denoise_compute", &TimingsMs::denoise_compute),
    velto_base::json::opt("denoise", &TimingsMs::denoise),
    velto_base::json::opt("capture_breakdown", &TimingsMs::capture_breakdown),
    velto_base::json::opt("capture_open", &TimingsMs::capture_open),
};

// Three figures that must each hold a place in an array, so a dictation nobody scored is [null,
// null, null] and not an empty array.
constexpr auto kQualityInfo = velto_base::json::Fields{
    velto_base::json::pos_req(velto_base::json::opt("wer", &QualityInfo::wer)),
    velto_base::json::pos_req(velto_base::json::opt("edit_ratio", &QualityInfo::edit_ratio)),
    velto_base::json::pos_req(velto_base::json::opt("judge_score", &QualityInfo::judge_score)),
};

// No count is required, so a trace that lacks some of them can still be read.
constexpr auto kNormalizeInfo = velto_base::json::Fields{
    velto_base::json::opt("edits", &NormalizeInfo::edits),       velto_base::json::opt("reasserted", &NormalizeInfo::reasserted),
    velto_base::json::opt("unrestorable", &NormalizeInfo::unrestorable), velto_base::json::opt("degraded", &NormalizeInfo::degraded),
    velto_base::json::opt("silent_skips", &NormalizeInfo::silent_skips),
};

// Optional like the counts above. The order here is also the order of the array form, so a new
// outcome belongs at the end.
constexpr auto kMergeDecisionCounts = velto_base::json::Fields{
    velto_base::json::opt("accepted", &MergeDecisionCounts::accepted),
    velto_base::json::opt("accepted_on_retry", &MergeDecisionCounts::accepted_on_retry),
    velto_base::json::opt("rejected_value_dropped", &MergeDecisionCounts::rejected_value_dropped),
    velto_base::json::opt("rejected_no_improvement", &MergeDecisionCounts::rejected_no_improvement),
    velto_base::json::opt("rejected_runaway", &MergeDecisionCounts::rejected_runaway),
    velto_base::json::opt("rejected_empty_decode", &MergeDecisionCounts::rejected_empty_decode),
};

// Each member must be present. The amount has to be there as well, but CostAmount lets it be null,
// which reads as 0.0; a plain number codec is not used because the writer may have put that null
// there itself.
constexpr auto kCleanupAttemptCost = velto_base::json::Fields{
    velto_base::json::req("provider", &CleanupAttemptCost::provider),
    velto_base::json::req("model", &CleanupAttemptCost::model),
    velto_base::json::req("success", &CleanupAttemptCost::success),
    velto_base::json::req("tokens_in", &CleanupAttemptCost::tokens_in),
    velto_base::json::req("tokens_out", &CleanupAttemptCost::tokens_out),
    velto_base::json::req<CostAmount>("cost_usd", &CleanupAttemptCost::cost_usd),
    velto_base::json::req("latency_ms", &CleanupAttemptCost::latency_ms),
};

// The totals are stored beside the attempts and read as they stand; nothing here adds the attempts
// up again or checks the sum.
constexpr auto kCostInfo = velto_base::json::Fields{
    velto_base::json::opt("attempts", &CostInfo::attempts),
    velto_base::json::opt<CostAmount>("total_cost_usd", &CostInfo::total_cost_usd),
    velto_base::json::opt("total_tokens_in", &CostInfo::total_tokens_in),
    velto_base::json::opt("total_tokens_out", &CostInfo::total_tokens_out),
};

// All eight places must be filled in the array form. Details that are unknown are null, so a
// failure can be reported without knowing the device or the sample rate.
constexpr auto kStageFailureReportWire = velto_base::json::Fields{
    velto_base::json::req("stage", &StageFailureReportWire::stage),
    velto_base::json::req("error", &StageFailureReportWire::error),
    velto_base::json::req("engine", &StageFailureReportWire::engine),
    velto_base::json::pos_req(velto_base::json::opt("audio_duration_ms", &StageFailureReportWire::audio_duration_ms)),
    velto_base::json::pos_req(velto_base::json::opt("sample_rate_hz", &StageFailureReportWire::sample_rate_hz)),
    velto_base::json::pos_req(velto_base::json::opt("chunk_count", &StageFailureReportWire::chunk_count)),
    velto_base::json::pos_req(velto_base::json::opt("device", &StageFailureReportWire::device)),
    velto_base::json::req("os", &StageFailureReportWire::os),
};

// Members written as null when absent must stand in the positional form; members left out when
// absent, and defaulted ones, may be left off its end.
constexpr auto kDictationTrace = velto_base::json::Fields{
    velto_base::json::req("event", &DictationTrace::event),
    velto_base::json::req("trace_id", &DictationTrace::trace_id),
    velto_base::json::req("build", &DictationTrace::build),
    velto_base::json::req("machine", &DictationTrace::machine),
    velto_base::json::req("engine", &DictationTrace::engine),
    velto_base::json::req("audio", &DictationTrace::audio),
    velto_base::json::req("timings_ms", &DictationTrace::timings_ms),
    velto_base::json::req("quality", &DictationTrace::quality),
    velto_base::json::req("outcome", &DictationTrace::outcome),
    velto_base::json::pos_req(velto_base::json::opt("failed_stage", &DictationTrace::failed_stage)),
    velto_base::json::opt_omit("asr_strategy", &DictationTrace::asr_strategy),
    velto_base::json::opt_omit("asr_fallback_reason", &DictationTrace::asr_fallback_reason),
    velto_base::json::opt_omit("trigger", &DictationTrace::trigger),
    velto_base::json::opt_omit("auto_stop", &DictationTrace::auto_stop),
    velto_base::json::opt_omit("clipboard_fallback_cause", &DictationTrace::clipboard_fallback_cause),
    velto_base::json::pos_req(velto_base::json::opt("vad_decision", &DictationTrace::vad_decision)),
    velto_base::json::opt("cost", &DictationTrace::cost),
    velto_base::json::opt("words_dictated", &DictationTrace::words_dictated),
    velto_base::json::opt("chars_dictated", &DictationTrace::chars_dictated),
    velto_base::json::pos_req(velto_base::json::opt("process_rss_peak_mb", &DictationTrace::process_rss_peak_mb)),
    velto_base::json::opt("segmented", &DictationTrace::segmented),
    velto_base::json::opt("segment_count", &DictationTrace::segment_count),
    velto_base::json::opt("merge_decisions", &DictationTrace::merge_decisions),
    velto_base::json::opt("delivered_runaway", &DictationTrace::delivered_runaway),
    velto_base::json::opt("normalize", &DictationTrace::normalize),
    velto_base::json::pos_req(velto_base::json::opt("failure", &DictationTrace::failure)),
    velto_base::json::pos_req(velto_base::json::opt("asr_placement", &DictationTrace::asr_placement)),
    velto_base::json::pos_req(velto_base::json::opt("cleanup_placement", &DictationTrace::cleanup_placement)),
    velto_base::json::opt_omit("cleanup_skipped", &DictationTrace::cleanup_skipped),
    velto_base::json::opt_omit("cleanup_failure", &DictationTrace::cleanup_failure),
};

}  // namespace

// These records need nothing beyond their table, so the macro supplies both directions. The quoted
// name is the one used for the record in error messages. A record that must check or change
// something on the way has its functions written out below instead.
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

velto_base::json::Result<AudioSource> velto_base::json::Codec<AudioSource>::read(const velto_base::json::Value& v) {
  // The type is checked before the text is taken. An object or null is therefore a type error,
  // while a string of the wrong form gets the parser's own message.
  if (!v.is_string()) return std::unexpected(velto_base::json::invalid_type(v, "a string"));
  auto source = parse_audio_source(v.as_string());
  // The position of the value goes into the error, so the message can be traced to its place in
  // the input.
  if (!source) return std::unexpected(velto_base::json::Error{audio_source_error(source.error()), v.pos()});
  return std::move(*source);
}

// Writes the same text the reader parses, so a microphone source is "mic" and a replay keeps its
// id.
void velto_base::json::Codec<AudioSource>::write(velto_base::json::Writer& w, const AudioSource& s) { w.string(audio_source_text(s)); }

// Reading adds nothing to the table; the function is written out because its partner below has a
// check to make.
velto_base::json::Result<AudioInfo> velto_base::json::Codec<AudioInfo>::read(const velto_base::json::Value& v) {
  return velto_base::json::read_record<AudioInfo>(v, "struct AudioInfo", kAudioInfo, true);
}

void velto_base::json::Codec<AudioInfo>::write(velto_base::json::Writer& w, const AudioInfo& x) {
  // With rms_dbfs absent and peak_dbfs at minus infinity, the refusal names AudioInfo.peak_dbfs
  // and "-inf". Digital silence gives minus infinity when a level is computed as a plain
  // logarithm, so whoever measures must leave such a level out.
  refuse_non_finite(w, "AudioInfo",
                    {{"rms_dbfs", &x.rms_dbfs},
                     {"peak_dbfs", &x.peak_dbfs},
                     {"noise_floor_dbfs", &x.noise_floor_dbfs},
                     {"noise_floor_drop_db", &x.noise_floor_drop_db}},
                    "noise-level measurement");
  // Reached after a refusal too, because refuse_non_finite returns nothing; the failure is known
  // only to the writer.
  velto_base::json::write_record(w, x, kAudioInfo);
}

velto_base::json::Result<QualityInfo> velto_base::json::Codec<QualityInfo>::read(const velto_base::json::Value& v) {
  return velto_base::json::read_record<QualityInfo>(v, "struct QualityInfo", kQualityInfo, true);
}

// Follows the same pattern as the audio levels: a score is either finite or absent. A word error
// rate divided by zero words must therefore be left out, not stored as NaN.
void velto_base::json::Codec<QualityInfo>::write(velto_base::json::Writer& w, const QualityInfo& x) {
  refuse_non_finite(w, "QualityInfo",
                    {{"wer", &x.wer}, {"edit_ratio", &x.edit_ratio}, {"judge_score", &x.judge_score}},
                    "quality measurement");
  velto_base::json::write_record(w, x, kQualityInfo);
}

// A report read back has its error text redacted again, whatever the stored text held.
velto_base::json::Result<StageFailureReportWire> velto_base::json::Codec<StageFailureReportWire>::read(const velto_base::json::Value& v) {
  auto report = velto_base::json::read_record<StageFailureReportWire>(v, "struct StageFailureReportWire",
                                                          kStageFailureReportWire, true);
  // Runs only when the whole record was read, and touches the error text alone; the other members
  // come back as stored.
  if (report) report->error = redact_paths(report->error);
  return report;
}

// Writes the error text as it is in memory. The redaction in this codec belongs to the reading
// side.
void velto_base::json::Codec<StageFailureReportWire>::write(velto_base::json::Writer& w, const StageFailureReportWire& x) {
  velto_base::json::write_record(w, x, kStageFailureReportWire);
}
