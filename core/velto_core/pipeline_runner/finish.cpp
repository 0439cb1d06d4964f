/*
 * Turns the outcome of recognition into a finished dictation record. Failed recognition and
 * silence return early with no text; a transcript passes through normalisation, cleanup and the
 * restoring of normalised spans, in that order. Facts about the engine, costs and timings are
 * gathered on the way and put into the trace at the end. Two more exits leave the path midway: a
 * degraded normalisation and a local cleanup server that was not ready in time.
 */
#include "velto_core/pipeline_runner/finish.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/trace/redact_paths.hpp"
#include "velto_core/normalize/editlog.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/pipeline_runner/log_target.hpp"

namespace velto_core::pipeline_runner {
namespace {

// The failure carries either a full engine descriptor or just the id of the requested model,
// depending on how far recognition got. The engine facts built from it go into both the trace and
// the failure report, so the two agree.
FinishedDictation failed_asr(const RunHeader& header, const trace::MachineInfo& machine,
                             std::optional<std::uint32_t> peak, const AsrStageFailure& f) {
  trace::EngineInfo engine;
  if (const auto* d = std::get_if<EngineDescriptor>(&f.identity)) {
    velto_base::logging::error(kTarget, "asr transcription failed", {{"trace_id", header.trace_id}, {"message", f.message}});
    engine = engine_info_from_descriptor(*d);
  } else {
    const auto& expected = std::get<std::string>(f.identity);
    velto_base::logging::error(kTarget, "asr failed before an engine identity was available",
                               {{"trace_id", header.trace_id}, {"message", f.message}, {"requested_model_id", expected}});
    engine = engine_info_for_expected_model(expected);
  }
  FinishedDictation out;
  out.trace = new_dictation_trace(header, machine, f.audio_duration_ms, peak);
  out.trace.engine = engine;
  out.trace.failure = asr_failure_report(f.message, engine, f.audio_duration_ms, header.input_device, header.os);
  out.trace.failed_stage = "asr";
  return out;
}

// Lists restored rules first, then those that could not be restored, as in ["a", "b"]. A rule that
// touched several spans appears once for each.
std::string rule_list(const normalize::editlog::ReassertResult& r) {
  std::string out = "[";
  bool first = true;
  auto add = [&](std::string_view id) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += id;
    out += '"';
  };
  for (const auto& s : r.reasserted) add(s.rule_id);
  for (const auto& e : r.unrestorable) add(e.rule_id);
  out += "]";
  return out;
}
}  // namespace

// The parameters are taken by value because this is a coroutine: its frame must own them across
// the wait for cleanup, when references to a caller's objects could dangle.
velto_base::async::Task<FinishedDictation> finish_stage(RunHeader header,
                                                        std::optional<normalize::NormalizeOutput> precomputed,
                                                        AsrStageOutcome outcome,
                                                        std::shared_ptr<const cleanup::CleanupBackend> backend,
                                                        std::shared_ptr<const normalize::NormalizeOptions> options) {
  const trace::MachineInfo machine = header_machine_info(header);
  // Taken once, ahead of all branches. The call also leaves this sample for the next dictation, so
  // a second call here would disturb that exchange.
  const auto peak = take_process_rss_peak(header.sampler.get());

  if (const auto* f = outcome.failure()) co_return failed_asr(header, machine, peak, *f);

  // Silence is an outcome and not a failure: no failed stage is set, and cleanup is not called.
  if (const auto* n = outcome.no_speech()) {
    FinishedDictation out;
    out.trace = new_dictation_trace(header, machine, n->audio_duration_ms, peak);
    out.trace.engine =
        n->descriptor ? engine_info_from_descriptor(*n->descriptor) : engine_info_for_expected_model(n->expected_model_id);
    out.trace.outcome = trace::DictationOutcome::NoSpeech;
    out.trace.timings_ms.asr = n->recognition_ms;
    co_return out;
  }

  // The dereference relies on the two early returns above having dealt with the other outcomes.
  const Transcribed& tr = *outcome.transcribed();
  FinishedDictation out;
  out.raw_text = tr.transcript.text;
  // A result prepared earlier is moved in instead of normalising again. The options are
  // dereferenced only when there is none.
  normalize::NormalizeOutput n = precomputed ? std::move(*precomputed)
                                             : normalize::stage::run_normalize_stage(tr.transcript.text, *options);
  // The dictation fails here instead of delivering text that was not normalised. The raw text
  // stays in the record while the delivered text is left empty.
  if (n.degraded) {
    velto_base::logging::error(kTarget,
                               "normalize stage panicked; failing the dictation (docs/rules/architecture.md A-Failure "
                               "-- no silent un-normalized substitution)",
                               {{"trace_id", header.trace_id}});
    const trace::EngineInfo engine = engine_info_from_descriptor(tr.descriptor);
    out.trace = new_dictation_trace(header, machine, tr.audio_duration_ms, peak);
    out.trace.engine = engine;
    out.trace.failure = trace::StageFailureReportWire{.stage = "normalize",
                                                      .error = trace::redact_paths("normalize stage panicked"),
                                                      .engine = engine,
                                                      .audio_duration_ms = tr.audio_duration_ms,
                                                      .sample_rate_hz = std::nullopt,
                                                      .chunk_count = std::nullopt,
                                                      .device = header.input_device,
                                                      .os = header.os};
    out.trace.failed_stage = "normalize";
    co_return out;
  }

  const auto& clock = *header.clock;
  std::uint64_t normalize_ms = whole_ms(n.elapsed);
  // The two span counts start at zero and are filled in after cleanup. Degraded can be false
  // outright because that case has already returned.
  trace::NormalizeInfo info{.edits = n.edit_count, .reasserted = 0, .unrestorable = 0, .degraded = false, .silent_skips = n.skipped};

  // Read before the backend is called, so the time covers both creating the task and waiting for
  // it.
  const auto cleanup_start = clock.monotonic();
  auto cleaning = backend->clean(cleanup::CleanupInput{n.text, header.trace_id});
  cleanup::CleanupOutcome o = co_await std::move(cleaning);
  const std::uint64_t cleanup_ms = whole_ms(clock.monotonic() - cleanup_start);

  std::optional<cleanup::CleanupFailureKind> kind;
  if (!o.attempts.empty()) {
    const bool any_success = std::any_of(o.attempts.begin(), o.attempts.end(), [](const auto& a) {
      return std::holds_alternative<cleanup::AttemptSucceeded>(a.result);
    });
    const auto& last = o.attempts.back();
    const auto* failed = std::get_if<cleanup::AttemptFailed>(&last.result);
    // A failure kind is set only if no attempt succeeded and the last one failed on the local
    // provider. A local failure followed by a success leaves it empty, and so does one followed by
    // a failure at another provider.
    if (!any_success && failed && last.provider == "local") kind = llm::local_runtime::parse_failure_kind(failed->error);
  }
  if (kind == cleanup::CleanupFailureKind::ReadyTimeout) {
    // The normalised output is moved into the preserved transcript, so this branch has to return:
    // the code below still reads its edits.
    auto result = local_server_wait_outcome(header, tr.audio_duration_ms, cleanup_ms,
                                            PreservedTranscript{out.raw_text, std::move(n)}, tr.descriptor);
    result.trace.cleanup_failure = "ready_timeout";
    co_return result;
  }

  const LlmEngineFacts llm = cleanup_engine_facts(o.attempts);
  trace::CostInfo cost = cost_info_from_attempts(o.attempts);
  // A reason alone does not stop the dictation; it is logged, kept in the record, and the text
  // goes on to delivery.
  if (o.reason) {
    velto_base::logging::warn(kTarget, "cleanup degraded", {{"trace_id", header.trace_id}, {"note", *o.reason}});
  }
  out.cleanup_reason = o.reason;

  trace::EngineInfo engine = engine_info_from_descriptor(tr.descriptor);
  // The backend named by the transcript takes the place of the descriptor's value.
  engine.asr = tr.transcript.backend;
  engine.llm_provider = llm.llm_provider;
  engine.llm_model = llm.llm_model;
  engine.prompt_version = llm.prompt_version;

  const bool skipped = std::any_of(o.attempts.begin(), o.attempts.end(), [](const auto& a) {
    return std::holds_alternative<cleanup::AttemptSkipped>(a.result);
  });

  // Cleanup may have rewritten spans that normalisation had settled, so the recorded edits are
  // checked against its text and put back where possible. Without edits there is nothing to
  // restore and the cleaned text is used as it is.
  if (!n.edits.empty()) {
    const auto start = clock.monotonic();
    auto r = normalize::editlog::reassert_normalized_spans(o.text, n.edits);
    // Restoring counts as normalisation and not as cleanup: 3 ms before and 1 ms here are recorded
    // as 4.
    normalize_ms += whole_ms(clock.monotonic() - start);
    info.reasserted = static_cast<std::uint32_t>(r.reasserted.size());
    info.unrestorable = static_cast<std::uint32_t>(r.unrestorable.size());
    if (info.reasserted > 0 || info.unrestorable > 0) {
      velto_base::logging::warn(kTarget, "cleanup altered normalized spans; re-assertion applied",
                                {{"trace_id", header.trace_id},
                                 {"restored", info.reasserted},
                                 {"unrestorable", info.unrestorable},
                                 {"rules", rule_list(r)}});
    }
    out.delivered_text = std::move(r.text);
  } else {
    out.delivered_text = std::move(o.text);
  }

  trace::DictationTrace t = new_dictation_trace(header, machine, tr.audio_duration_ms, peak);
  t.engine = std::move(engine);
  t.cost = std::move(cost);
  // Delivery has not happened yet at this point; the end-to-end test sees Pasted once it has.
  t.outcome = trace::DictationOutcome::CleanupOnly;
  t.normalize = info;
  // Counted on the delivered text, so this must come after restoring. "Hello, world from velto
  // hello, world from velto." gives 8 words.
  t.words_dictated = velto_base::text::count_unicode_words(out.delivered_text);
  t.chars_dictated = velto_base::text::count_scalars(out.delivered_text);
  t.timings_ms.asr = tr.recognition_ms;
  t.timings_ms.normalize = normalize_ms;
  t.timings_ms.cleanup = cleanup_ms;
  const auto& d = tr.descriptor;
  t.asr_placement = trace::model_placement_new(
      d.model_id, velto_asr::execution_provider_name(d.placement.execution_provider), d.model_size_mib, d.load_ms);
  t.cleanup_placement = std::move(o.placement);
  if (skipped) t.cleanup_skipped = "model_arriving";
  // Holds kinds other than a ready timeout, which has returned above.
  if (kind) t.cleanup_failure = std::string(llm::local_runtime::failure_kind_name(*kind));
  out.trace = std::move(t);
  co_return out;
}

}  // namespace velto_core::pipeline_runner
