/*
 * Makes the trace that a dictation starts with from its run header, describes the engine for it
 * and settles the recognition outcome. The starting values are cautious, a failed outcome and an
 * unknown engine, and stand until a caller overwrites them.
 */
#include "velto_core/pipeline_runner/trace_facts.hpp"

namespace velto_core::pipeline_runner {


// Fractions are cut off, so 1.9 ms gives 1. The guard matters because a negative count would turn
// into a huge unsigned number.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

trace::DictationTrace new_dictation_trace(const RunHeader& header, const trace::MachineInfo& machine,
                                          std::uint64_t audio_duration_ms,
                                          std::optional<std::uint32_t> process_rss_peak_mb) {
  trace::DictationTrace t;
  t.event = "dictation_complete";
  t.trace_id = header.trace_id;
  t.build = header.build;
  t.machine = machine;
  t.engine = unknown_engine_info();
  t.outcome = trace::DictationOutcome::Failed;
  t.timings_ms.hotkey = header.hotkey_ms;
  t.timings_ms.capture = audio_duration_ms;
  // Runs from the header's start to this call, so time spent in later stages is not in it.
  t.timings_ms.e2e = whole_ms(header.clock->monotonic() - header.started);
  t.audio.duration_ms = audio_duration_ms;
  t.audio.source = header.replay_corpus_id ? trace::AudioSource::replay(*header.replay_corpus_id)
                                           : trace::AudioSource::mic();
  t.audio.input_device = header.input_device;
  t.asr_strategy = header.asr_strategy;
  t.trigger = header.trigger;
  t.process_rss_peak_mb = process_rss_peak_mb;
  return t;
}

trace::EngineInfo unknown_engine_info() { return {.asr = "unknown", .asr_model = "unknown", .asr_backend = "unknown"}; }

// For when the model asked for is known but no engine has described itself.
trace::EngineInfo engine_info_for_expected_model(std::string_view model_id) {
  return {.asr = "unknown", .asr_model = std::string(model_id), .asr_backend = "unknown"};
}

trace::EngineInfo engine_info_from_descriptor(const EngineDescriptor& d) {
  return {.asr = std::string(d.name),
          .asr_model = d.model_id,
          .asr_backend = velto_asr::execution_provider_name(d.placement.execution_provider)};
}

AsrStageOutcome settle_recognition_result(AsrStageOutcome outcome, velto_base::clock::MonoTime release,
                                          const velto_base::clock::Clock& clock) {
  if (auto* f = std::get_if<AsrStageFailure>(&outcome.result)) {
    (void)f;
    // A failure keeps its own fields, but its segment count and flags go back to their defaults.
    outcome.facts = SegmentationFacts{};
    return outcome;
  }
  // The larger time wins: 120 ms measured and 300 ms since the release give 300, while 450 ms
  // measured stays 450.
  const std::uint64_t since = whole_ms(clock.monotonic() - release);
  if (auto* t = std::get_if<Transcribed>(&outcome.result)) t->recognition_ms = std::max(t->recognition_ms, since);
  if (auto* n = std::get_if<NoSpeech>(&outcome.result)) n->recognition_ms = std::max(n->recognition_ms, since);
  return outcome;
}


}  // namespace velto_core::pipeline_runner
