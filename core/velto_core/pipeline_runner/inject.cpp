/*
 * Folds the result of putting text into the focused application into a dictation that has already
 * been through the earlier stages. The outcome is overwritten, but a failed stage or failure
 * record set earlier is kept.
 */
#include "velto_core/pipeline_runner/inject.hpp"

#include "velto_core/trace/redact_paths.hpp"

namespace velto_core::pipeline_runner {

FinishedDictation apply_inject_outcome(FinishedDictation d, InjectionResult result) {
  auto& t = d.trace;
  if (std::holds_alternative<InjectPasted>(result.form)) {
    t.outcome = trace::DictationOutcome::Pasted;
    t.clipboard_fallback_cause.reset();
  } else if (const auto* cf = std::get_if<InjectClipboardFallback>(&result.form)) {
    t.outcome = trace::DictationOutcome::ClipboardFallback;
    t.clipboard_fallback_cause = cf->cause;
  } else {
    t.outcome = trace::DictationOutcome::Failed;
    t.clipboard_fallback_cause.reset();
    // The first stage to fail keeps the blame: a dictation already marked "cleanup" stays so when
    // the paste fails too.
    if (!t.failed_stage) t.failed_stage = "inject";
  }
  t.timings_ms.inject = result.inject_ms;
  // A missing end-to-end time counts as 0, so an unset total plus 7 ms of injection gives 7.
  t.timings_ms.e2e = t.timings_ms.e2e.value_or(0) + result.inject_ms;
  // Tested apart from failed_stage: a dictation whose cleanup failed without a failure record
  // still gets this one.
  if (const auto* f = std::get_if<InjectFailed>(&result.form); f && !t.failure) {
    // This system's own operating-system name, as every other failure record writes it.
    t.failure = trace::StageFailureReportWire{.stage = "inject",
                                              .error = trace::redact_paths(f->message),
                                              .engine = t.engine,
                                              .audio_duration_ms = t.audio.duration_ms,
                                              .sample_rate_hz = std::nullopt,
                                              .chunk_count = std::nullopt,
                                              .device = t.audio.input_device,
                                              .os = trace::kOsName};
  }
  return d;
}

}  // namespace velto_core::pipeline_runner
