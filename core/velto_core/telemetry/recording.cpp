/*
 * Turns finished records (dictations, meetings, notes runs, crashes, speed checks, usage and
 * calendar signals) into telemetry on a Recorder. An exporter builds a base label list, extends
 * copies of it for single metric points, and, for all but the usage and calendar signals, ends
 * with one span holding the detailed attributes. Metric labels stay few and short, while the span
 * carries values such as ids, error texts and single timings. Optional fields that are unset are
 * mostly left out rather than sent as zero, so absence means "not measured". Several text tables
 * are indexed by enum or variant position and must keep the same order as those types. No state is
 * kept between calls; the Recorder passed in is the sole output.
 */
#include "velto_core/telemetry/recording.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "velto_core/config/app_config.hpp"
#include "velto_core/config/shared_values.hpp"

namespace velto_core::telemetry {
namespace {

using trace::name_of;

// Takes the base by value, so the caller's list stays as it was and can be extended again for the
// next point. Keys are not checked for duplicates: a key that is already in the base would appear
// twice.
Labels with(Labels base, std::initializer_list<Label> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Span attributes hold signed integers while the traces count in unsigned ones. The value is kept
// exactly up to 2^63 - 1; above that it would come out negative.
std::int64_t i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Whatever is not the microphone track reads as "system".
std::string_view track_text(trace::MeetingTrack t) { return t == trace::MeetingTrack::Microphone ? "mic" : "system"; }

std::string transport_text(config::InputTransport t) { return std::string(config::serialize_input_transport(t)); }

// A source that is not the microphone must have replay_corpus_id set, because it is dereferenced
// without a check. A corpus "a1" gives "replay:a1".
std::string source_text(const trace::AudioSource& s) { return s.is_mic() ? "live" : "replay:" + *s.replay_corpus_id; }

// Flattens the reason into one label value. The track matters for a stalled ASR alone, where it
// picks between the "_mic" and "_system" endings; other kinds ignore it.
std::string interrupt_text(const trace::InterruptReason& r) {
  using K = trace::InterruptReason::Kind;
  switch (r.kind) {
    case K::AppCrash: return "app_crash";
    case K::PermissionRevoked: return "permission_revoked";
    case K::AsrStalled: return r.track == trace::MeetingTrack::Microphone ? "asr_stalled_mic" : "asr_stalled_system";
    case K::StorageFailed: return "storage_failed";
    case K::AsrUnavailable: return "asr_unavailable";
    case K::SystemSleep: return "system_sleep";
  }
  // Reached when kind holds a value outside the listed enumerators; it then shares the text of
  // AppCrash.
  return "app_crash";
}

// Maps the active variant alternative to its text by position, so index 2 gives "track_lost". A
// new or moved alternative in MeetingOutcome needs the same change in kNames, or the names shift
// without a compile error.
std::string_view outcome_name(const trace::MeetingOutcome& o) {
  static constexpr std::string_view kNames[] = {"completed",  "interrupted",   "track_lost",         "system_audio_silent",
                                                "asr_behind", "spool_failed", "speaker_unavailable"};
  return kNames[o.value.index()];
}

// Relies on the first two alternatives, "completed" and "interrupted", being the ones that end a
// meeting. Putting another alternative before them would change which outcomes count as final.
bool is_terminal(const trace::MeetingOutcome& o) { return o.value.index() <= 1; }

// Points with a condition on the same record and one label list.
struct Points {
  Recorder& r;
  void add(std::string_view name, std::uint64_t v, const Labels& l) { r.point(name, v, l); }
  void add(std::string_view name, double v, const Labels& l) { r.point(name, v, l); }
};

// Runs parallel to the array from merge_counts: entry i here names count i there. Change both
// together.
constexpr std::string_view kMergeNames[] = {"accepted",           "accepted_on_retry", "rejected_value_dropped",
                                            "rejected_no_improvement", "rejected_runaway", "rejected_empty_decode"};

// Puts the named counters into an array so that callers can loop over them and pair them with
// kMergeNames by index.
std::array<std::uint32_t, 6> merge_counts(const trace::MergeDecisionCounts& m) {
  return {m.accepted, m.accepted_on_retry, m.rejected_value_dropped, m.rejected_no_improvement, m.rejected_runaway,
          m.rejected_empty_decode};
}

// Combines two choices into one label: whether the summary was made in parts and how the actions
// were handled. Parts with Filtered gives "summary_parts_actions_filtered"; a summary not in parts
// with Whole gives "single_pass". Whole and Kept share a text, so the label can't tell them apart.
std::string route_text(const std::optional<trace::NotesRoute>& route) {
  // Must come before the dereferences below; a report without a route is labelled "none".
  if (!route) return "none";
  using S = trace::NotesRoute::Summary::Kind;
  using A = trace::NotesRoute::Actions::Kind;
  const bool parts = route->summary.kind == S::Parts;
  switch (route->actions.kind) {
    case A::Whole:
    case A::Kept: return parts ? "summary_parts" : "single_pass";
    case A::Filtered: return parts ? "summary_parts_actions_filtered" : "actions_filtered";
    case A::FilteredParts: return parts ? "summary_parts_actions_filtered_parts" : "actions_filtered_parts";
  }
  return "none";
}

// Appends in order and does not replace keys that are already there. The two arguments must be
// different lists, since a vector can't insert a range of its own elements into itself.
void append(Attributes& to, const Attributes& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

// Replaces the model name with "custom" when the provider is "own_server", so whatever name is
// configured there doesn't become a label value. With another provider, or none, the name passes
// through unchanged. Metrics and spans both go through here to stay consistent.
std::string model_label(const std::optional<std::string>& provider, const std::string& model) {
  return provider && *provider == "own_server" ? std::string("custom") : model;
}

// Works with three label lists of growing detail: capture (os, build, source), dictation (adds
// outcome and models) and strategy (adds the ASR strategy). Each point uses one of them, sometimes
// extended. Choosing a wider list for an existing metric splits its series, so the choice is part
// of the metric's meaning.
void export_dictation_trace(Recorder& r, const trace::DictationTrace& t) {
  const std::string outcome(name_of(t.outcome));
  const std::string source = source_text(t.audio.source);
  Labels dictation{{"build", t.build}, {"os", t.machine.os}, {"outcome", outcome},
                   {"asr_model", t.engine.asr_model}, {"source", source}};
  // The label is missing altogether when no language model is known, rather than being set to a
  // placeholder.
  if (t.engine.llm_model) dictation.push_back({"llm_model", model_label(t.engine.llm_provider, *t.engine.llm_model)});
  // Here a missing strategy becomes "unknown", so that the total below still counts the dictation.
  const Labels strategy =
      with(dictation, {{"asr_strategy", t.asr_strategy ? std::string(name_of(*t.asr_strategy)) : std::string("unknown")}});
  const Labels capture{{"os", t.machine.os}, {"build", t.build}, {"source", source}};
  const auto& tm = t.timings_ms;

  // The braces fix the type as a 64-bit unsigned integer; a bare 1 would be an int, and point
  // takes both integer and floating values.
  r.point("ravo.dictations.total", std::uint64_t{1}, strategy);
  // Holds pointers to the optionals, so the loop needs two dereferences: the first reaches the
  // optional, the second its value.
  const std::pair<const char*, const std::optional<std::uint64_t>*> stages[] = {
      {"hotkey", &tm.hotkey},       {"capture", &tm.capture}, {"asr", &tm.asr},
      {"normalize", &tm.normalize}, {"cleanup", &tm.cleanup}, {"inject", &tm.inject},
      {"e2e", &tm.e2e},             {"denoise_compute", &tm.denoise_compute},
      {"denoise", &tm.denoise},     {"capture_open", &tm.capture_open}};
  for (const auto& [stage, value] : stages) {
    // An unset stage is skipped, but a measured 0 ms is still sent, which keeps "did not run"
    // apart from "took no time".
    if (!*value) continue;
    Labels l = with(strategy, {{"stage", stage}});
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address. The profile label goes on the cleanup stage alone.
    if (std::string_view(stage) == "cleanup" && t.engine.local_profile) {
      l.push_back({"local_profile", std::string(name_of(*t.engine.local_profile))});
    }
    r.point("ravo.stage.duration", **value, l);
  }
  // The parts of the capture stage go into the same metric under their own "capture_" stage names.
  // They carry the dictation labels, so unlike the stages above they have no asr_strategy. Adding
  // up all stage values would count capture time twice.
  if (const auto& b = tm.capture_breakdown) {
    const std::pair<const char*, std::uint64_t> subs[] = {
        {"capture_ring_wait", b->ring_wait}, {"capture_downmix", b->downmix},   {"capture_high_pass", b->high_pass},
        {"capture_resample", b->resample},   {"capture_denoise", b->denoise}, {"capture_fan_out", b->fan_out}};
    for (const auto& [stage, ms] : subs) r.point("ravo.stage.duration", ms, with(dictation, {{"stage", stage}}));
  }
  const auto& a = t.audio;
  // The overrun count may be unknown and is then left out, while the device values below are sent
  // for each dictation, zeros included, so a rate can be taken from them.
  if (a.ring_overruns) r.point("ravo.capture.ring_overruns", std::uint64_t{*a.ring_overruns}, capture);
  r.point("ravo.capture.device_lost", std::uint64_t{a.device_lost}, capture);
  r.point("ravo.capture.denoise_flush_lost", std::uint64_t{a.denoise_flush_lost}, capture);
  r.point("ravo.capture.device_pinned", std::uint64_t{a.device_pinned}, capture);
  r.point("ravo.capture.device_rebound_by_name", std::uint64_t{a.device_rebound_by_name}, capture);
  r.point("ravo.capture.device_fell_back", std::uint64_t{a.device_fell_back}, capture);
  if (a.noise_floor_drop_db) r.point("ravo.denoise.noise_floor.drop", static_cast<double>(*a.noise_floor_drop_db), dictation);
  // Counts failed dictations by stage. A failure with no recorded stage still counts, under
  // "unknown".
  if (t.outcome == trace::DictationOutcome::Failed) {
    r.point("ravo.failures", std::uint64_t{1}, with(strategy, {{"stage", t.failed_stage.value_or("unknown")}}));
  }
  if (t.vad_decision) r.point("ravo.vad_decisions", std::uint64_t{1}, with(capture, {{"decision", std::string(name_of(*t.vad_decision))}}));
  r.point("ravo.segmentation.dictations", std::uint64_t{1}, with(capture, {{"segmented", t.segmented ? "true" : "false"}}));
  // Unlike the total above, this metric leaves out dictations with no known strategy, so its sum
  // can be lower than ravo.dictations.total.
  if (t.asr_strategy) {
    Labels l = with(capture, {{"asr_model", t.engine.asr_model}, {"asr_strategy", std::string(name_of(*t.asr_strategy))}});
    if (t.engine.llm_model) l.push_back({"llm_model", model_label(t.engine.llm_provider, *t.engine.llm_model)});
    r.point("ravo.asr.strategy.dictations", std::uint64_t{1}, l);
  }
  const auto merges = merge_counts(t.merge_decisions);
  for (std::size_t i = 0; i < merges.size(); ++i) {
    // Zero counts send no point. Merge counts of {3, 0, 1, 0, 0, 0} give two points: "accepted"
    // with 3 and "rejected_value_dropped" with 1.
    if (merges[i] != 0) r.point("ravo.segmentation.merge_decisions", std::uint64_t{merges[i]}, with(capture, {{"decision", std::string(kMergeNames[i])}}));
  }
  if (t.delivered_runaway) r.point("ravo.segmentation.delivered_runaways", std::uint64_t{1}, capture);
  if (t.trigger) r.point("ravo.trigger.dictations", std::uint64_t{1}, with(capture, {{"trigger", std::string(name_of(*t.trigger))}}));
  if (t.auto_stop) r.point("ravo.auto_stop.dictations", std::uint64_t{1}, with(capture, {{"reason", std::string(name_of(*t.auto_stop))}}));
  r.point("ravo.asr.backend.dictations", std::uint64_t{1}, with(capture, {{"backend", t.engine.asr_backend}}));
  // Both results share one metric and differ by the "result" label; a zero count sends nothing.
  if (t.normalize.reasserted) r.point("ravo.normalize.reassertions", std::uint64_t{t.normalize.reasserted}, with(capture, {{"result", "restored"}}));
  if (t.normalize.unrestorable) r.point("ravo.normalize.reassertions", std::uint64_t{t.normalize.unrestorable}, with(capture, {{"result", "unrestorable"}}));
  r.point("ravo.words_dictated", std::uint64_t{t.words_dictated}, dictation);
  r.point("ravo.chars_dictated", std::uint64_t{t.chars_dictated}, dictation);

  const auto& attempts = t.cost.attempts;
  // Labels an attempt by its own provider and model, not by those in t.engine, so attempts with
  // different providers stay apart within one dictation.
  auto attempt_labels = [&](const trace::CleanupAttemptCost& at) {
    return with(capture, {{"llm_provider", at.provider}, {"llm_model", model_label(at.provider, at.model)}});
  };
  // Cost and tokens are sent for successful attempts, one set per attempt. Failed ones are counted
  // in the next loop and add nothing to these three metrics.
  for (const auto& at : attempts) {
    if (!at.success) continue;
    const Labels l = attempt_labels(at);
    r.point("ravo.cleanup.cost_usd", at.cost_usd, l);
    r.point("ravo.cleanup.tokens_in", std::uint64_t{at.tokens_in}, l);
    r.point("ravo.cleanup.tokens_out", std::uint64_t{at.tokens_out}, l);
  }
  for (const auto& at : attempts) {
    if (!at.success) r.point("ravo.cleanup.attempt_failures", std::uint64_t{1}, attempt_labels(at));
  }
  // Counts every attempt, successful or not, by where it ran. A "local" provider is refined to the
  // backend of the loaded model when a placement is known; "own_server" keeps its name; other
  // providers fall under "cloud".
  for (const auto& at : attempts) {
    std::string backend = "cloud";
    if (at.provider == "local") backend = t.cleanup_placement ? t.cleanup_placement->backend : "local";
    else if (at.provider == "own_server") backend = "own_server";
    r.point("ravo.cleanup.backend.attempts", std::uint64_t{1}, with(capture, {{"backend", backend}}));
  }
  // Covers a dictation whose cleanup stage failed without any attempt being recorded. Without this
  // flag it would be missing from both the attempted and the degraded counts below.
  const bool watchdog = attempts.empty() && t.failed_stage && *t.failed_stage == "cleanup";
  Labels cleanup_labels = capture;
  if (t.engine.local_profile) cleanup_labels.push_back({"local_profile", std::string(name_of(*t.engine.local_profile))});
  const bool any_success = std::any_of(attempts.begin(), attempts.end(), [](const auto& x) { return x.success; });
  // Counts dictations, not attempts. One failed attempt followed by a success gives attempted 1
  // and no degraded point; two failures give 1 and 1; no attempts and no cleanup failure give
  // neither.
  if (!attempts.empty() || watchdog) r.point("ravo.cleanup.attempted", std::uint64_t{1}, cleanup_labels);
  if ((!attempts.empty() && !any_success) || watchdog) r.point("ravo.cleanup.degraded", std::uint64_t{1}, cleanup_labels);
  // The ASR and cleanup models write to the same load metrics and are told apart by the model and
  // backend labels.
  if (t.asr_placement) record_model_load(r, *t.asr_placement, capture);
  if (t.cleanup_placement) record_model_load(r, *t.cleanup_placement, capture);

  // Starts the span with the fields that are present for every dictation; optional ones are added
  // below. For a microphone, ravo.source reads "live" while ravo.audio.source reads "mic"; for a
  // replay both hold the same text.
  Attributes s{{"ravo.trace_id", t.trace_id},
               {"ravo.build", t.build},
               {"ravo.outcome", outcome},
               {"ravo.source", source},
               {"ravo.engine.asr", t.engine.asr},
               {"ravo.engine.asr_model", t.engine.asr_model},
               {"ravo.engine.asr_backend", t.engine.asr_backend},
               {"ravo.audio.duration_ms", i64(a.duration_ms)},
               {"ravo.audio.source", a.source.is_mic() ? std::string("mic") : "replay:" + *a.source.replay_corpus_id},
               {"ravo.words_dictated", i64(t.words_dictated)},
               {"ravo.chars_dictated", i64(t.chars_dictated)},
               {"ravo.segmented", t.segmented},
               {"ravo.segment_count", i64(t.segment_count)},
               {"ravo.normalize.edits", i64(t.normalize.edits)},
               {"ravo.normalize.reasserted", i64(t.normalize.reasserted)},
               {"ravo.normalize.unrestorable", i64(t.normalize.unrestorable)},
               {"ravo.normalize.silent_skips", i64(t.normalize.silent_skips)}};
  // All or nothing: once one count is nonzero, all six are written, zeros too, whereas the metric
  // above skips zeros one by one.
  if (std::any_of(merges.begin(), merges.end(), [](auto c) { return c != 0; })) {
    for (std::size_t i = 0; i < merges.size(); ++i) s.push_back({"ravo.segmentation.merge." + std::string(kMergeNames[i]), i64(merges[i])});
  }
  // Written for segmented dictations even when false, so a missing attribute means the dictation
  // was not segmented.
  if (t.segmented) s.push_back({"ravo.segmentation.delivered_runaway", t.delivered_runaway});
  append(s, machine_attributes(t.machine));
  const auto& e = t.engine;
  if (e.vad) s.push_back({"ravo.engine.vad", *e.vad});
  if (e.llm_provider) s.push_back({"ravo.engine.llm_provider", *e.llm_provider});
  // Passes through model_label like the metrics do; writing the raw name here would bypass the
  // "custom" replacement.
  if (e.llm_model) s.push_back({"ravo.engine.llm_model", model_label(e.llm_provider, *e.llm_model)});
  if (e.prompt_version) s.push_back({"ravo.engine.prompt_version", *e.prompt_version});
  if (e.local_profile) s.push_back({"ravo.engine.local_profile", std::string(name_of(*e.local_profile))});
  if (t.failed_stage) s.push_back({"ravo.failed_stage", *t.failed_stage});
  if (t.asr_strategy) s.push_back({"ravo.asr_strategy", std::string(name_of(*t.asr_strategy))});
  if (t.trigger) s.push_back({"ravo.trigger", std::string(name_of(*t.trigger))});
  if (t.auto_stop) s.push_back({"ravo.auto_stop", std::string(name_of(*t.auto_stop))});
  if (t.clipboard_fallback_cause) s.push_back({"ravo.clipboard_fallback_cause", std::string(name_of(*t.clipboard_fallback_cause))});
  // The failure record carries its own engine description, written under separate
  // "ravo.failure.engine" keys beside the one from the trace itself.
  if (const auto& f = t.failure) {
    s.push_back({"ravo.failure.stage", f->stage});
    s.push_back({"ravo.failure.error", f->error});
    s.push_back({"ravo.failure.os", f->os});
    if (f->sample_rate_hz) s.push_back({"ravo.failure.sample_rate_hz", i64(*f->sample_rate_hz)});
    if (f->chunk_count) s.push_back({"ravo.failure.chunk_count", i64(*f->chunk_count)});
    if (f->audio_duration_ms) s.push_back({"ravo.failure.audio_duration_ms", i64(*f->audio_duration_ms)});
    s.push_back({"ravo.failure.engine.asr", f->engine.asr});
    s.push_back({"ravo.failure.engine.asr_model", f->engine.asr_model});
    s.push_back({"ravo.failure.engine.asr_backend", f->engine.asr_backend});
    if (f->engine.vad) s.push_back({"ravo.failure.engine.vad", *f->engine.vad});
    if (f->engine.llm_provider) s.push_back({"ravo.failure.engine.llm_provider", *f->engine.llm_provider});
    // Uses the provider stored in the failure record, since the "custom" replacement has to match
    // the model name it belongs to.
    if (f->engine.llm_model) s.push_back({"ravo.failure.engine.llm_model", model_label(f->engine.llm_provider, *f->engine.llm_model)});
    if (f->engine.prompt_version) s.push_back({"ravo.failure.engine.prompt_version", *f->engine.prompt_version});
  }
  if (t.vad_decision) s.push_back({"ravo.vad_decision", std::string(name_of(*t.vad_decision))});
  // The same ten stages as in the duration metric. A new stage has to be added to both lists to
  // show up in both the metric and the span.
  const std::pair<const char*, const std::optional<std::uint64_t>*> span_stages[] = {
      {"hotkey", &tm.hotkey},   {"capture", &tm.capture},     {"capture_open", &tm.capture_open},
      {"asr", &tm.asr},         {"normalize", &tm.normalize}, {"cleanup", &tm.cleanup},
      {"inject", &tm.inject},   {"e2e", &tm.e2e},             {"denoise_compute", &tm.denoise_compute},
      {"denoise", &tm.denoise}};
  for (const auto& [stage, value] : span_stages) {
    if (*value) s.push_back({"ravo.timings_ms." + std::string(stage), i64(**value)});
  }
  // These values repeat the capture parts sent as metrics, under the same stage names after the
  // "ravo.timings_ms." prefix.
  if (const auto& b = tm.capture_breakdown) {
    s.push_back({"ravo.timings_ms.capture_ring_wait", i64(b->ring_wait)});
    s.push_back({"ravo.timings_ms.capture_downmix", i64(b->downmix)});
    s.push_back({"ravo.timings_ms.capture_high_pass", i64(b->high_pass)});
    s.push_back({"ravo.timings_ms.capture_resample", i64(b->resample)});
    s.push_back({"ravo.timings_ms.capture_denoise", i64(b->denoise)});
    s.push_back({"ravo.timings_ms.capture_fan_out", i64(b->fan_out)});
  }
  if (a.ring_overruns) s.push_back({"ravo.audio.ring_overruns", i64(*a.ring_overruns)});
  s.push_back({"ravo.audio.device_lost", a.device_lost});
  s.push_back({"ravo.audio.denoise_flush_lost", a.denoise_flush_lost});
  s.push_back({"ravo.audio.device_pinned", a.device_pinned});
  s.push_back({"ravo.audio.device_rebound_by_name", a.device_rebound_by_name});
  s.push_back({"ravo.audio.device_fell_back", a.device_fell_back});
  if (a.input_rank) s.push_back({"ravo.audio.input_rank", i64(*a.input_rank)});
  if (a.input_transport) s.push_back({"ravo.audio.input_transport", transport_text(*a.input_transport)});
  if (t.quality.edit_ratio) s.push_back({"ravo.quality.edit_ratio", static_cast<double>(*t.quality.edit_ratio)});
  if (t.quality.wer) s.push_back({"ravo.quality.wer", static_cast<double>(*t.quality.wer)});
  if (t.quality.judge_score) s.push_back({"ravo.quality.judge_score", static_cast<double>(*t.quality.judge_score)});
  // Without attempts the cost fields are left out, so a total of 0 means attempts were made and
  // cost nothing. The totals come from the trace and are not added up here; the attempt count
  // includes failed attempts.
  if (!attempts.empty()) {
    s.push_back({"ravo.cost.total_usd", t.cost.total_cost_usd});
    s.push_back({"ravo.cost.input_tokens", i64(t.cost.total_tokens_in)});
    s.push_back({"ravo.cost.output_tokens", i64(t.cost.total_tokens_out)});
    s.push_back({"ravo.cost.attempts", i64(attempts.size())});
  }
  if (t.cleanup_skipped) s.push_back({"ravo.cleanup.skipped", *t.cleanup_skipped});
  if (t.cleanup_failure) s.push_back({"ravo.cleanup.failure", *t.cleanup_failure});
  if (a.rms_dbfs) s.push_back({"ravo.audio.rms_dbfs", static_cast<double>(*a.rms_dbfs)});
  if (a.peak_dbfs) s.push_back({"ravo.audio.peak_dbfs", static_cast<double>(*a.peak_dbfs)});
  if (a.noise_floor_dbfs) s.push_back({"ravo.audio.noise_floor_dbfs", static_cast<double>(*a.noise_floor_dbfs)});
  if (a.noise_floor_drop_db) s.push_back({"ravo.audio.noise_floor_drop_db", static_cast<double>(*a.noise_floor_drop_db)});
  if (t.process_rss_peak_mb) s.push_back({"ravo.rss_peak_mb", i64(*t.process_rss_peak_mb)});
  // The ASR placement wins whenever there is one. If it has no device, the attribute is left out
  // and the cleanup placement is not tried. Both operands have the same type, so the reference
  // binds to the trace's own field without a copy.
  const auto& chosen = t.asr_placement ? t.asr_placement : t.cleanup_placement;
  if (chosen && chosen->device) s.push_back({"ravo.model.device", *chosen->device});
  r.span("dictation_complete", s);
}

// Writes the CPU, wall time and memory of one phase. Used for each phase of a meeting and for a
// notes run, with the caller's labels plus the phase name. Times are converted to seconds: 1500 ms
// is sent as 1.5.
void record_phase_resources(Recorder& r, const trace::PhaseResources& p, const Labels& labels) {
  const Labels phase = with(labels, {{"phase", std::string(name_of(p.phase))}});
  const std::pair<const char*, const std::optional<std::uint64_t>*> cpu[] = {
      {"app", &p.cpu_ms}, {"sidecar", &p.sidecar_cpu_ms}, {"webview", &p.webview_cpu_ms}};
  for (const auto& [process, ms] : cpu) {
    // CPU time that is unset or zero sends no point. The memory values below are checked for
    // presence alone, so a zero there would be sent.
    if (*ms && **ms != 0) r.point("ravo.meeting.phase.cpu_seconds", static_cast<double>(**ms) / 1000.0, with(phase, {{"process", process}}));
  }
  if (p.wall_ms != 0) r.point("ravo.meeting.phase.wall_seconds", static_cast<double>(p.wall_ms) / 1000.0, phase);
  if (p.rss_peak_mb) r.point("ravo.meeting.phase.rss_peak_mb", *p.rss_peak_mb, with(phase, {{"process", "app"}}));
  if (p.sidecar_rss_peak_mb) r.point("ravo.meeting.phase.rss_peak_mb", *p.sidecar_rss_peak_mb, with(phase, {{"process", "sidecar"}}));
  if (p.rss_start_mb) r.point("ravo.meeting.phase.rss_start_mb", *p.rss_start_mb, with(phase, {{"process", "app"}}));
  if (p.rss_startup_peak_mb) r.point("ravo.meeting.phase.rss_startup_peak_mb", *p.rss_startup_peak_mb, phase);
}

// Describes how one model was loaded and placed, with model and backend added to the caller's
// labels. Each value is optional on its own; a load time of 0 is treated as nothing to report.
void record_model_load(Recorder& r, const trace::ModelPlacement& m, const Labels& labels) {
  const Labels l = with(labels, {{"model", m.model_id}, {"backend", m.backend}});
  if (m.load_ms != 0) r.point("ravo.model.load_seconds", static_cast<double>(m.load_ms) / 1000.0, l);
  if (m.device_bytes_mib) r.point("ravo.model.device_mib", std::uint64_t{*m.device_bytes_mib}, l);
  if (m.ram_bytes_mib) r.point("ravo.model.ram_mib", std::uint64_t{*m.ram_bytes_mib}, l);
  // The pair is layers offloaded and layers in total: 20 of 32 gives 0.625. The check on the
  // second number prevents a division by zero.
  if (m.layers_offloaded && m.layers_offloaded->second != 0) {
    r.point("ravo.model.layers_offloaded_ratio",
            static_cast<double>(m.layers_offloaded->first) / static_cast<double>(m.layers_offloaded->second), l);
  }
}

// Relates thread CPU time to the audio handled, so that long and short meetings can be compared:
// 300 ms of CPU for 60000 ms of audio gives 5 ms per second of audio.
void record_thread_cpu(Recorder& r, std::string_view thread, trace::MeetingTrack track,
                       std::optional<std::uint64_t> cpu_ms, std::uint64_t audio_ms, const Labels& labels) {
  // Covers both an unknown CPU time and a zero divisor, so callers can pass their values without
  // checking them first.
  if (!cpu_ms || audio_ms == 0) return;
  r.point("ravo.meeting.thread.cpu_ms_per_audio_s", static_cast<double>(*cpu_ms) * 1000.0 / static_cast<double>(audio_ms),
          with(labels, {{"thread", std::string(thread)}, {"track", std::string(track_text(track))}}));
}

// Sends every metric of a meeting and writes no span; export_meeting_trace calls it first and then
// adds the span. The build is passed in as an argument, and the machine may be absent.
void record_meeting_metrics(Recorder& r, std::string_view build, const trace::MeetingTrace& t) {
  const Labels base = base_metric_attributes(t.machine ? &*t.machine : nullptr, build);
  // Looks at the last outcome alone. The pointer stays null when the list is empty or when the
  // last entry is not an ending, and the total is then labelled "unknown". It points into
  // t.outcomes, so it must not outlive the trace.
  const trace::MeetingOutcome* terminal = !t.outcomes.empty() && is_terminal(t.outcomes.back()) ? &t.outcomes.back() : nullptr;
  Labels total = with(base, {{"outcome", terminal ? std::string(outcome_name(*terminal)) : std::string("unknown")},
                             {"engine", t.engine_id.value_or("unknown")}});
  if (terminal) {
    // The reason label exists for interrupted meetings alone; completed ones have no such key.
    if (const auto* i = std::get_if<trace::MeetingOutcome::Interrupted>(&terminal->value)) total.push_back({"reason", interrupt_text(i->reason)});
  }
  r.point("ravo.meetings.total", std::uint64_t{1}, total);
  if (t.started_from) r.point("ravo.meeting.starts", std::uint64_t{1}, with(base, {{"started_from", std::string(name_of(*t.started_from))}}));
  // Outcomes that don't end a meeting are counted one point per occurrence, so two "track_lost"
  // entries give two points.
  for (const auto& o : t.outcomes) {
    if (!is_terminal(o)) r.point("ravo.meeting.boundaries", std::uint64_t{1}, with(base, {{"name", std::string(outcome_name(o))}}));
  }
  // Whole minutes by integer division: 150000 ms gives 2, and anything under 60000 ms gives 0.
  r.point("ravo.meeting.recorded_minutes", t.duration_bucket_ms / 60000, base);
  r.point("ravo.meeting.paused_minutes", t.paused_bucket_ms / 60000, base);
  r.point("ravo.meeting.gaps", std::uint64_t{t.gaps}, base);
  r.point("ravo.meeting.stream_rebuilds", std::uint64_t{t.stream_rebuilds}, base);
  for (const auto& p : t.resources) record_phase_resources(r, p, base);
  // Memory still held after the meeting, measured against the start of the first Recording phase.
  // It needs both readings, otherwise no point is sent.
  if (t.rss_settled_mb) {
    auto rec = std::find_if(t.resources.begin(), t.resources.end(), [](const auto& p) { return p.phase == trace::MeetingPhase::Recording; });
    if (rec != t.resources.end() && rec->rss_start_mb) {
      const auto start = *rec->rss_start_mb;
      // Settled at 420 with a start of 380 gives 40. A settled value below the start gives 0,
      // because the unsigned subtraction would otherwise wrap to a huge number.
      r.point("ravo.meeting.rss_retained_mb", *t.rss_settled_mb > start ? *t.rss_settled_mb - start : 0, base);
    }
  }
  for (const auto& p : t.post_stop_passes) r.point("ravo.meeting.pass.wall_seconds", static_cast<double>(p.wall_ms) / 1000.0, with(base, {{"pass", p.pass}}));
  for (const auto& m : t.resource_marks) r.point("ravo.meeting.mark_rss_mb", m.rss_mb, with(base, {{"mark", m.mark}}));
  for (const auto& tr : t.tracks) {
    const Labels l = with(base, {{"track", std::string(track_text(tr.track))}});
    // Decode time divided by audio time: 12000 ms for 60000 ms of audio gives 0.2, and values
    // below 1 mean faster than real time. A track without audio has no ratio and sends no backlog
    // either.
    if (tr.audio_ms != 0) {
      r.point("ravo.meeting.asr.rtf", static_cast<double>(tr.decode_wall_ms) / static_cast<double>(tr.audio_ms), l);
      r.point("ravo.meeting.asr.backlog_peak", tr.backlog_peak_samples, l);
    }
    // Mean delay as an integer: a sum of 1500 ms over 4 partials gives 375, and a remainder is
    // dropped. The count is checked first because it is the divisor.
    if (tr.first_partial_count != 0) r.point("ravo.meeting.first_partial_ms", tr.first_partial_ms_sum / tr.first_partial_count, l);
    if (tr.latency_count != 0) r.point("ravo.meeting.asr.latency_ms", tr.latency_ms_p90, l);
    if (tr.audio_ms != 0) r.point("ravo.meeting.asr.wait_ms_per_audio_s", static_cast<double>(tr.lock_wait_ms) * 1000.0 / static_cast<double>(tr.audio_ms), l);
  }
  if (t.asr) record_model_load(r, *t.asr, base);
  if (const auto& e = t.asr_engine) {
    // A paired call decodes two grains at once, so 5 such calls count as 10 grains. Both decode
    // modes are sent even when zero, which keeps the share of paired decoding computable.
    r.point("ravo.meeting.asr.grains", e->calls_b2 * 2, with(base, {{"decode", "pair"}}));
    r.point("ravo.meeting.asr.grains", e->calls_b1, with(base, {{"decode", "single"}}));
    // Mean time per call, kept apart by batch size because a b2 call handles twice the grains: 300
    // ms over 20 calls gives 15.
    if (e->calls_b1) r.point("ravo.meeting.asr.call_ms", static_cast<double>(e->encode_ms_b1) / static_cast<double>(e->calls_b1), with(base, {{"batch", "b1"}}));
    if (e->calls_b2) r.point("ravo.meeting.asr.call_ms", static_cast<double>(e->encode_ms_b2) / static_cast<double>(e->calls_b2), with(base, {{"batch", "b2"}}));
    r.point("ravo.meeting.asr.engine", std::uint64_t{1},
            with(base, {{"mode", std::string(name_of(e->mode))},
                        {"reason", e->fallback ? std::string(name_of(e->fallback->cause)) : std::string("none")}}));
  }
  if (t.speaker_lane) {
    r.point("ravo.meeting.speaker.spans", t.speaker_lane->spans, base);
    r.point("ravo.meeting.speaker.dropped", t.speaker_lane->dropped, base);
  }
  // Fixes the index meaning for the three arrays read below: position 0 is the microphone,
  // position 1 the system audio.
  const char* tracks[] = {"mic", "system"};
  for (int i = 0; i < 2; ++i) r.point("ravo.meeting.tap_drops", t.tap_drops[i], with(base, {{"track", tracks[i]}}));
  for (int i = 0; i < 2; ++i) r.point("ravo.meeting.asr.feed_cut_off", std::uint64_t{t.feed_cut_off[i]}, with(base, {{"track", tracks[i]}}));
  for (int i = 0; i < 2; ++i) r.point("ravo.meeting.asr.tap_drops", t.asr_tap_drops[i], with(base, {{"track", tracks[i]}}));
  for (const auto& c : t.capture_stages) {
    if (c.audio_ms == 0) continue;
    const std::string track(track_text(c.track));
    const std::pair<const char*, std::uint64_t> stages[] = {{"high_pass", c.high_pass_us}, {"resample", c.resample_us}, {"gtcrn", c.gtcrn_us}};
    for (const auto& [stage, us] : stages) {
      // No factor is needed here, because microseconds per millisecond equal milliseconds per
      // second: 120000 us over 60000 ms of audio gives 2 ms per second of audio.
      r.point("ravo.meeting.stage.ms_per_audio_s", static_cast<double>(us) / static_cast<double>(c.audio_ms), with(base, {{"stage", stage}, {"track", track}}));
    }
    record_thread_cpu(r, "capture", c.track, c.thread_cpu_ms, c.audio_ms, base);
  }
  if (const auto& e = t.echo) {
    // Echo cancelling joins the stage metric above, but its time is in milliseconds, hence the
    // factor 1000. The track is fixed to "mic".
    if (e->processed_ms != 0) {
      r.point("ravo.meeting.stage.ms_per_audio_s", static_cast<double>(e->compute_ms) * 1000.0 / static_cast<double>(e->processed_ms),
              with(base, {{"stage", "echo_cancel"}, {"track", "mic"}}));
    }
    // Can stay outside the check above, since record_thread_cpu itself returns on zero audio.
    record_thread_cpu(r, "mic_fan", trace::MeetingTrack::Microphone, e->thread_cpu_ms, e->processed_ms, base);
    if (e->echo_removed_db) r.point("ravo.meeting.echo.removed_db", static_cast<double>(*e->echo_removed_db), base);
    if (e->lag) r.point("ravo.meeting.echo.lag_ms", static_cast<double>(e->lag->p50_ms), base);
    // One point per meeting with echo data, where "settled" states whether a lag was found. It
    // gives the base for reading lag_ms, which is sent for settled meetings alone.
    r.point("ravo.meeting.echo.meetings", std::uint64_t{1}, with(base, {{"settled", e->lag ? "true" : "false"}}));
    r.point("ravo.meeting.echo.resets", e->resets, base);
    r.point("ravo.meeting.echo.reference_underruns", e->reference_underruns, base);
    r.point("ravo.meeting.echo.reference_stale_ms", e->reference_stale_ms, base);
    // Skew and index jumps are sent when some audio was processed; the resets and reference
    // counters above are sent either way.
    if (e->processed_ms != 0) {
      r.point("ravo.meeting.echo.skew_ms", static_cast<double>(e->max_skew_ms), base);
      r.point("ravo.meeting.echo.index_jumps", e->index_jumps, base);
    }
    if (e->bypass) r.point("ravo.meeting.echo.bypass", std::uint64_t{1}, with(base, {{"reason", std::string(name_of(*e->bypass))}}));
  }
}

// Sends the metrics, then one summary span. The span repeats the main figures and adds some that
// the metrics lack, such as the speaker count.
void export_meeting_trace(Recorder& r, std::string_view build, const trace::MeetingTrace& t) {
  record_meeting_metrics(r, build, t);
  // The outcome here is the last one in the list whether or not it ends a meeting. A list holding
  // just "track_lost" gives "track_lost" on the span but "unknown" in the total metric.
  Attributes s{{"ravo.build", std::string(build)},
               {"ravo.meeting.duration_bucket_ms", i64(t.duration_bucket_ms)},
               {"ravo.meeting.paused_bucket_ms", i64(t.paused_bucket_ms)},
               {"ravo.meeting.track_count", i64(t.track_count)},
               {"ravo.meeting.speaker_count", i64(t.speaker_count)},
               {"ravo.meeting.speaker_count_settled", t.speaker_count_settled},
               {"ravo.meeting.gaps", i64(t.gaps)},
               {"ravo.meeting.stream_rebuilds", i64(t.stream_rebuilds)},
               {"ravo.meeting.outcome", t.outcomes.empty() ? std::string("unknown") : std::string(outcome_name(t.outcomes.back()))}};
  append(s, os_attributes(t.machine ? &*t.machine : nullptr));
  if (!t.outcomes.empty()) {
    if (const auto* i = std::get_if<trace::MeetingOutcome::Interrupted>(&t.outcomes.back().value)) {
      s.push_back({"ravo.meeting.interrupt_reason", interrupt_text(i->reason)});
    }
  }
  // Counts outcomes by name in order of first appearance: track_lost, track_lost, completed gives
  // 2 and 1. The string_view keys stay valid because outcome_name returns views of static text.
  std::vector<std::pair<std::string_view, std::int64_t>> counts;
  for (const auto& o : t.outcomes) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == outcome_name(o); });
    if (it == counts.end()) counts.emplace_back(outcome_name(o), 1);
    else ++it->second;
  }
  for (const auto& [name, n] : counts) s.push_back({"ravo.meeting.outcome." + std::string(name), n});
  if (t.started_from) s.push_back({"ravo.meeting.started_from", std::string(name_of(*t.started_from))});
  if (t.engine_id) s.push_back({"ravo.meeting.engine_id", *t.engine_id});
  if (t.input_rank) s.push_back({"ravo.meeting.input_rank", i64(*t.input_rank)});
  if (t.input_transport) s.push_back({"ravo.meeting.input_transport", transport_text(*t.input_transport)});
  if (t.asr_engine) s.push_back({"ravo.meeting.asr.mode", std::string(name_of(t.asr_engine->mode))});
  if (t.asr && t.asr->device) s.push_back({"ravo.model.device", *t.asr->device});
  r.span("meeting_complete", s);
}

// The metrics are built without the machine, while the span takes its OS attributes from it.
// Reports without a route count under "none" in the metrics but carry no route attribute on the
// span.
void export_notes_report(Recorder& r, std::string_view build, const trace::MeetingNotesReport& n,
                         const trace::MachineInfo& machine) {
  const Labels base = base_metric_attributes(nullptr, build);
  const std::string state(name_of(n.state));
  const std::string route = route_text(n.route);
  Labels total = with(base, {{"state", state}, {"route", route}});
  if (n.backend) total.push_back({"backend", std::string(name_of(*n.backend))});
  if (n.local_profile) total.push_back({"local_profile", std::string(name_of(*n.local_profile))});
  r.point("ravo.notes.total", std::uint64_t{1}, total);
  r.point("ravo.notes.wall_seconds", static_cast<double>(n.wall_ms) / 1000.0, with(base, {{"route", route}}));
  r.point("ravo.notes.action_items", std::uint64_t{n.action_items}, base);
  r.point("ravo.notes.tokens_in", n.tokens_in, with(base, {{"route", route}}));
  r.point("ravo.notes.tokens_out", n.tokens_out, with(base, {{"route", route}}));
  // Adds 1 per report that needed repairs, however many there were, so the metric counts reports
  // and not repairs.
  if (n.repairs != 0) r.point("ravo.notes.repairs", std::uint64_t{1}, base);
  if (n.reason) {
    Labels l = with(base, {{"reason", *n.reason}});
    if (n.local_profile) l.push_back({"local_profile", std::string(name_of(*n.local_profile))});
    r.point("ravo.notes.failures_total", std::uint64_t{1}, l);
  }
  // An unset backend counts as not remote, so its sidecar and model figures are still sent.
  const bool remote = n.backend && *n.backend != trace::NotesBackend::Local;
  if (n.resources) {
    // Works on a copy, as the report is const and the span below still reads from it. With a
    // remote backend the sidecar figures are cleared, and record_phase_resources then skips them;
    // the app's own figures remain.
    trace::PhaseResources p = *n.resources;
    if (remote) {
      p.sidecar_cpu_ms.reset();
      p.sidecar_rss_peak_mb.reset();
    }
    record_phase_resources(r, p, base);
  }
  // Model load figures are left out for a remote backend for the same reason as the sidecar
  // figures.
  if (!remote && n.model) record_model_load(r, *n.model, base);
  Attributes s{{"ravo.build", std::string(build)},
               {"ravo.notes.state", state},
               {"ravo.notes.summary_written", std::int64_t{n.summary_written}},
               {"ravo.notes.action_items", i64(n.action_items)},
               {"ravo.notes.wall_ms", i64(n.wall_ms)},
               {"ravo.notes.context_present", std::int64_t{n.context_present}},
               {"ravo.notes.items_kept", std::int64_t{n.items_kept}}};
  append(s, os_attributes(&machine));
  if (n.route) s.push_back({"ravo.notes.route", route});
  if (n.backend) s.push_back({"ravo.notes.backend", std::string(name_of(*n.backend))});
  if (n.reason) s.push_back({"ravo.notes.reason", *n.reason});
  r.span("meeting_notes", s);
}

// The metric is labelled by kind and capability on top of the base labels. Signature, message,
// location and frames vary from crash to crash and go on the span alone, which keeps the number of
// metric series small.
void export_crash(Recorder& r, const crash_report::CrashTrace& c) {
  const std::string kind = c.kind == crash_report::CrashKind::Panic ? "panic" : "native";
  const std::string capability(name_of(c.capability));
  r.point("ravo.crashes", std::uint64_t{1}, with(base_metric_attributes(&c.machine, c.build), {{"kind", kind}, {"capability", capability}}));
  Attributes s{{"ravo.build", c.build}, {"ravo.crash.kind", kind}, {"ravo.crash.capability", capability}, {"ravo.crash.signature", c.signature}};
  append(s, machine_attributes(c.machine));
  const std::pair<const char*, const std::optional<std::string>*> optional_texts[] = {
      {"ravo.crash.exception", &c.exception}, {"ravo.crash.exception_codes", &c.exception_codes},
      {"ravo.crash.termination", &c.termination}, {"ravo.crash.thread", &c.thread},
      {"ravo.crash.location", &c.location}, {"ravo.crash.message", &c.message},
      {"ravo.crash.build_id", &c.build_id}, {"ravo.crash.os_version", &c.os_version}};
  for (const auto& [key, value] : optional_texts) {
    // Unset texts are skipped, while a text that is set but empty is still written.
    if (*value) s.push_back({key, **value});
  }
  if (!c.frames.empty()) {
    std::string joined;
    // Puts the separator before every frame but the first, so frames a, b, c give "a;b;c" with
    // none at the end. Frame order is kept.
    for (std::size_t i = 0; i < c.frames.size(); ++i) joined += (i ? ";" : "") + c.frames[i];
    s.push_back({"ravo.crash.frames", joined});
  }
  r.span("crash_report", s);
}

// Sends exactly one point per signal and no span. The visitor picks metric and labels at compile
// time from the type the signal holds.
void export_usage_signal(Recorder& r, std::string_view build, const UsageSignal& signal) {
  const Labels base = base_metric_attributes(nullptr, build);
  // A generic lambda, so one name covers all the enum types that signal_text accepts. It returns
  // an owned string for the label.
  auto t = [](auto v) { return std::string(signal_text(v)); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UsageSignal::ToolCall>) {
          r.point("ravo.assistant.tool_calls", std::uint64_t{1}, with(base, {{"tool", t(v.tool)}, {"outcome", t(v.outcome)}, {"client", t(v.client)}}));
        } else if constexpr (std::is_same_v<T, UsageSignal::Connect>) {
          // The client is wrapped in an optional so that signal_text is called with the optional
          // type.
          r.point("ravo.assistant.connects", std::uint64_t{1},
                  with(base, {{"client", t(std::optional<AssistantClient>(v.client))}, {"result", t(v.result)}}));
        } else if constexpr (std::is_same_v<T, UsageSignal::Feature>) {
          r.point("ravo.feature.uses", std::uint64_t{1}, with(base, {{"feature", t(v.use)}}));
        } else {
          // The last branch takes every type not named above and expects a setup signal inside,
          // which is a variant of its own and needs a second visit. A new usage type needs its own
          // branch before this one.
          std::visit(
              [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, SetupSignal::Step>) {
                  r.point("ravo.setup.steps", std::uint64_t{1}, with(base, {{"screen", t(s.screen)}, {"event", t(s.event)}}));
                } else if constexpr (std::is_same_v<S, SetupSignal::Try>) {
                  r.point("ravo.setup.try", std::uint64_t{1}, with(base, {{"result", t(s.result)}}));
                } else if constexpr (std::is_same_v<S, SetupSignal::Permission>) {
                  r.point("ravo.setup.permissions", std::uint64_t{1}, with(base, {{"permission", t(s.permission)}, {"state", t(s.state)}}));
                } else {
                  // Takes whatever remains after the three named setup types and needs tier and
                  // result members.
                  r.point("ravo.setup.downloads", std::uint64_t{1}, with(base, {{"tier", t(s.tier)}, {"result", t(s.result)}}));
                }
              },
              v.signal.value);
        }
      },
      signal.value);
}

// Same scheme as the usage signals: one point per signal, without a span.
void export_calendar_signal(Recorder& r, std::string_view build, const CalendarSignal& signal) {
  const Labels base = base_metric_attributes(nullptr, build);
  auto t = [](auto v) { return std::string(signal_text(v)); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CalendarSignal::Prompt>) {
          r.point("ravo.calendar.prompts", std::uint64_t{1}, with(base, {{"answer", t(v.result)}}));
        } else if constexpr (std::is_same_v<T, CalendarSignal::Connection>) {
          r.point("ravo.calendar.connections", std::uint64_t{1}, with(base, {{"provider", t(v.provider)}, {"result", t(v.result)}}));
        } else if constexpr (std::is_same_v<T, CalendarSignal::Pick>) {
          r.point("ravo.calendar.picks", std::uint64_t{1}, with(base, {{"surface", t(v.surface)}, {"result", t(v.result)}}));
        } else {
          // Handles every type not named above and asks just for a result member. A new signal
          // type that has one would compile and be counted as a schedule, so add its branch before
          // this else.
          r.point("ravo.calendar.schedules", std::uint64_t{1}, with(base, {{"result", t(v.result)}}));
        }
      },
      signal.value);
}

// Sends the total and up to two durations as metrics, then a span with the full result. Unlike the
// notes and signal exporters, it passes the machine into the metric labels too.
void export_speed_check(Recorder& r, std::string_view build, const SpeedCheckReport& report,
                        const trace::MachineInfo& machine) {
  const Labels base = base_metric_attributes(&machine, build);
  // Indexed by the enum's numeric value, as is kVerdicts below: a verdict with value 2 reads
  // "move_up". A new enumerator needs its text at the matching position, or the lookup reads the
  // wrong entry or past the end.
  static constexpr std::string_view kBackends[] = {"cpu", "vulkan", "metal", "cuda", "rocm"};
  static constexpr std::string_view kVerdicts[] = {"meets", "cleanup_to_small", "move_up", "stays"};
  const std::string verdict(kVerdicts[static_cast<std::size_t>(report.verdict)]);
  const std::string profile(name_of(report.profile));
  const std::string backend(kBackends[static_cast<std::size_t>(report.backend)]);
  r.point("ravo.speed_check.total", std::uint64_t{1}, with(base, {{"verdict", verdict}, {"profile", profile}, {"backend", backend}}));
  // Short and long runs share one metric and differ by the "length" label. A run that gave no time
  // sends no point and no span attribute.
  if (report.short_ms) r.point("ravo.speed_check.duration", *report.short_ms, with(base, {{"length", "short"}, {"llm_model", report.model}}));
  if (report.long_ms) r.point("ravo.speed_check.duration", *report.long_ms, with(base, {{"length", "long"}, {"llm_model", report.model}}));
  Attributes s{{"ravo.build", std::string(build)}};
  append(s, machine_attributes(machine));
  s.push_back({"ravo.speed_check.profile", profile});
  // Any size other than Small is written as "large".
  s.push_back({"ravo.speed_check.size", report.size == config::LocalCleanupSize::Small ? std::string("small") : std::string("large")});
  s.push_back({"ravo.speed_check.model", report.model});
  s.push_back({"ravo.speed_check.prompt", report.prompt});
  s.push_back({"ravo.speed_check.backend", backend});
  s.push_back({"ravo.speed_check.verdict", verdict});
  if (report.short_ms) s.push_back({"ravo.speed_check.short_ms", i64(*report.short_ms)});
  if (report.long_ms) s.push_back({"ravo.speed_check.long_ms", i64(*report.long_ms)});
  r.span("local_speed_check", s);
}

}  // namespace velto_core::telemetry
