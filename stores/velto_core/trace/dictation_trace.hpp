#pragma once
// The record one dictation leaves about itself, and its nested records. It carries counts,
// durations, names and error texts, never the dictated text. Written compact for history rows
// and the trace sink, pretty for repro bundles; read back from history rows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/value.hpp"
#include "velto_core/trace/machine_info.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::config {
// The settings' transport of an input device (shared_values.hpp).
enum class InputTransport : std::uint8_t;
}  // namespace velto_core::config

namespace velto_core::trace {

using config::InputTransport;

struct EngineInfo {
  std::string asr;
  std::string asr_model;
  std::string asr_backend;
  std::optional<std::string> vad;
  std::optional<std::string> llm_provider;
  std::optional<std::string> llm_model;
  std::optional<std::string> prompt_version;
  std::optional<LocalProfileLevel> local_profile;  // left out of the JSON when absent
  friend bool operator==(const EngineInfo&, const EngineInfo&) = default;
};

// The live microphone ("mic") or a replay of a corpus item ("replay:" and its non-empty id).
struct AudioSource {
  std::optional<std::string> replay_corpus_id;  // none: the microphone
  static AudioSource mic() { return {}; }
  static AudioSource replay(std::string corpus_id) { return {std::move(corpus_id)}; }
  bool is_mic() const { return !replay_corpus_id; }
  friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

struct AudioSourceError {
  enum class Kind : std::uint8_t { NotASource, EmptyCorpusId };
  Kind kind;
  std::string text;  // the refused text, whole
};

[[nodiscard]] std::expected<AudioSource, AudioSourceError> parse_audio_source(std::string text);
std::string audio_source_text(const AudioSource& source);
// The reading error's sentence for a refused source text.
std::string audio_source_error(const AudioSourceError& error);

struct AudioInfo {
  std::uint64_t duration_ms = 0;
  AudioSource source;
  // Levels are finite whenever present; "not measured" is absent, never NaN.
  std::optional<float> rms_dbfs;
  std::optional<float> peak_dbfs;
  std::optional<float> noise_floor_dbfs;
  std::optional<float> noise_floor_drop_db;
  std::optional<std::string> input_device;
  std::optional<std::uint32_t> ring_overruns;
  bool device_lost = false;
  bool denoise_flush_lost = false;
  bool device_pinned = false;
  bool device_rebound_by_name = false;
  bool device_fell_back = false;
  std::optional<std::uint8_t> input_rank;
  std::optional<InputTransport> input_transport;
  friend bool operator==(const AudioInfo&, const AudioInfo&) = default;
};

// The capture chain's sub-stage times, whole milliseconds.
struct CaptureBreakdownMs {
  std::uint64_t ring_wait = 0;  // waiting on the capture ring, not processing
  std::uint64_t downmix = 0;
  std::uint64_t high_pass = 0;
  std::uint64_t resample = 0;
  std::uint64_t denoise = 0;
  std::uint64_t fan_out = 0;
  friend bool operator==(const CaptureBreakdownMs&, const CaptureBreakdownMs&) = default;
};

// A fractional duration as a stored figure: the nearest whole millisecond, 0 for a negative or
// undefined value, the largest figure for one beyond 64 bits.
std::uint64_t whole_milliseconds(double ms);

// Stage durations in milliseconds; absent when the stage did not run or was not measured.
struct TimingsMs {
  std::optional<std::uint64_t> hotkey;
  std::optional<std::uint64_t> capture;
  std::optional<std::uint64_t> vad_trim;
  std::optional<std::uint64_t> asr;
  std::optional<std::uint64_t> normalize;
  std::optional<std::uint64_t> cleanup;
  std::optional<std::uint64_t> inject;
  std::optional<std::uint64_t> e2e;
  std::optional<std::uint64_t> denoise_compute;
  std::optional<std::uint64_t> denoise;
  std::optional<CaptureBreakdownMs> capture_breakdown;
  std::optional<std::uint64_t> capture_open;
  friend bool operator==(const TimingsMs&, const TimingsMs&) = default;
};

struct QualityInfo {
  std::optional<float> wer;
  std::optional<float> edit_ratio;
  std::optional<float> judge_score;
  friend bool operator==(const QualityInfo&, const QualityInfo&) = default;
};

struct NormalizeInfo {
  std::uint32_t edits = 0;
  std::uint32_t reasserted = 0;    // spans the cleanup altered that were restored
  std::uint32_t unrestorable = 0;  // spans the cleanup altered that stay as the model wrote them
  bool degraded = false;
  std::uint32_t silent_skips = 0;
  friend bool operator==(const NormalizeInfo&, const NormalizeInfo&) = default;
};

struct MergeDecisionCounts {
  std::uint32_t accepted = 0;
  std::uint32_t accepted_on_retry = 0;
  std::uint32_t rejected_value_dropped = 0;
  std::uint32_t rejected_no_improvement = 0;
  std::uint32_t rejected_runaway = 0;
  std::uint32_t rejected_empty_decode = 0;
  friend bool operator==(const MergeDecisionCounts&, const MergeDecisionCounts&) = default;
};

struct CleanupAttemptCost {
  std::string provider;
  std::string model;
  bool success = false;
  std::uint32_t tokens_in = 0;
  std::uint32_t tokens_out = 0;
  double cost_usd = 0;
  std::uint64_t latency_ms = 0;
  friend bool operator==(const CleanupAttemptCost&, const CleanupAttemptCost&) = default;
};

struct CostInfo {
  std::vector<CleanupAttemptCost> attempts;
  double total_cost_usd = 0;
  std::uint32_t total_tokens_in = 0;
  std::uint32_t total_tokens_out = 0;
  friend bool operator==(const CostInfo&, const CostInfo&) = default;
};

// The report of the stage a dictation failed in. Its error text never holds a file path: it
// is redacted when built and again whenever it is read back.
struct StageFailureReportWire {
  std::string stage;
  std::string error;
  EngineInfo engine;
  std::optional<std::uint64_t> audio_duration_ms;
  std::optional<std::uint32_t> sample_rate_hz;
  std::optional<std::uint32_t> chunk_count;
  std::optional<std::string> device;
  std::string os;
  friend bool operator==(const StageFailureReportWire&, const StageFailureReportWire&) = default;
};

struct DictationTrace {
  std::string event = "dictation_complete";
  std::string trace_id;
  std::string build;
  MachineInfo machine;
  EngineInfo engine;
  AudioInfo audio;
  TimingsMs timings_ms;
  QualityInfo quality;
  DictationOutcome outcome = DictationOutcome::Failed;
  std::optional<std::string> failed_stage;
  std::optional<AsrStrategy> asr_strategy;                         // left out when absent
  std::optional<AsrFallbackReason> asr_fallback_reason;            // left out when absent
  std::optional<DictationTrigger> trigger;                         // left out when absent
  std::optional<AutoStopCause> auto_stop;                          // left out when absent
  std::optional<ClipboardFallbackCause> clipboard_fallback_cause;  // left out when absent
  std::optional<VadDecision> vad_decision;
  CostInfo cost;
  std::uint32_t words_dictated = 0;
  std::uint32_t chars_dictated = 0;
  std::optional<std::uint32_t> process_rss_peak_mb;
  bool segmented = false;
  std::uint32_t segment_count = 0;
  MergeDecisionCounts merge_decisions;
  bool delivered_runaway = false;
  NormalizeInfo normalize;
  std::optional<StageFailureReportWire> failure;
  std::optional<ModelPlacement> asr_placement;
  std::optional<ModelPlacement> cleanup_placement;
  std::optional<std::string> cleanup_skipped;  // left out when absent
  std::optional<std::string> cleanup_failure;  // left out when absent
  friend bool operator==(const DictationTrace&, const DictationTrace&) = default;
};

// Compact JSON (history rows, the trace sink) and the indented form (repro bundles). The only
// refusal is a non-finite audio level or quality figure; its text names the record and field.
[[nodiscard]] std::expected<std::string, std::string> serialize_dictation_trace(const DictationTrace& trace);
[[nodiscard]] std::expected<std::string, std::string> serialize_dictation_trace_pretty(const DictationTrace& trace);

// The whole record or the first reading error (with its line and column).
[[nodiscard]] velto_base::json::Result<DictationTrace> deserialize_dictation_trace(std::string_view text);

}  // namespace velto_core::trace
