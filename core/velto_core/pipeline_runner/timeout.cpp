/*
 * Builds the finished dictation for a run whose cleanup ran out of time or whose local model
 * server was not ready, and works out what is left of a budget. The two logging functions differ
 * only in what they log; both hand over to preserved_transcript_outcome, which makes the trace and
 * moves the saved text into the result.
 */
#include "velto_core/pipeline_runner/timeout.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/pipeline_runner/log_target.hpp"

namespace velto_core::pipeline_runner {
namespace {
}

// The timeout is only logged; it does not enter the trace.
FinishedDictation cleanup_watchdog_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                           std::uint64_t timeout_secs, std::optional<PreservedTranscript> preserved,
                                           std::optional<EngineDescriptor> descriptor) {
  velto_base::logging::error(kTarget,
                             "cleanup watchdog fired: dictation exceeded the cleanup-stage budget (F-18 watch_async); "
                             "preserving the normalized transcript, if one exists",
                             {{"trace_id", header.trace_id}, {"timeout_secs", timeout_secs}});
  return preserved_transcript_outcome(header, audio_duration_ms, std::move(preserved), std::move(descriptor));
}

FinishedDictation local_server_wait_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                            std::uint64_t waited_ms, std::optional<PreservedTranscript> preserved,
                                            std::optional<EngineDescriptor> descriptor) {
  velto_base::logging::error(kTarget,
                             "local model server was still starting when this dictation's readiness budget, or the "
                             "start's own cap, ran out; preserving the normalized transcript",
                             {{"trace_id", header.trace_id}, {"waited_ms", waited_ms}});
  return preserved_transcript_outcome(header, audio_duration_ms, std::move(preserved), std::move(descriptor));
}

// With a preserved transcript the normalised text is delivered and the raw text kept beside it.
// Without one both texts are empty and the counts are 0. The trace keeps the Failed outcome it was
// created with, even when there is text to deliver.
FinishedDictation preserved_transcript_outcome(const RunHeader& header, std::uint64_t audio_duration_ms,
                                               std::optional<PreservedTranscript> preserved,
                                               std::optional<EngineDescriptor> descriptor) {
  trace::NormalizeInfo info;
  std::uint32_t words = 0;
  std::uint32_t chars = 0;
  // Left empty when nothing was normalised, which differs from a normalisation that took 0 ms.
  std::optional<std::uint64_t> normalize_ms;
  if (preserved) {
    // Refers into `preserved`, whose text is moved out at the end, so the counting has to come
    // first.
    const auto& n = preserved->normalization;
    words = velto_base::text::count_unicode_words(n.text);
    chars = velto_base::text::count_scalars(n.text);
    normalize_ms = whole_ms(n.elapsed);
    // The two zeros stand because no cleanup result is at hand here.
    info = {.edits = n.edit_count, .reasserted = 0, .unrestorable = 0, .degraded = n.degraded, .silent_skips = n.skipped};
  }
  const auto peak = take_process_rss_peak(header.sampler.get());
  const trace::EngineInfo engine = descriptor ? engine_info_from_descriptor(*descriptor) : unknown_engine_info();
  trace::DictationTrace t = new_dictation_trace(header, header_machine_info(header), audio_duration_ms, peak);
  // Replaces the unknown engine that new_dictation_trace filled in; without a descriptor it stays
  // unknown.
  t.engine = engine;
  t.failed_stage = "cleanup";
  t.normalize = info;
  t.words_dictated = words;
  t.chars_dictated = chars;
  t.timings_ms.normalize = normalize_ms;
  FinishedDictation out;
  out.trace = std::move(t);
  if (preserved) {
    out.raw_text = std::move(preserved->raw_text);
    out.delivered_text = std::move(preserved->normalization.text);
  }
  return out;
}

// The result lies between zero and the budget: of 5 s, 2 s after the start leave 3 s, and 5 s or
// more leave zero, which streaming_path reads as exhausted.
std::chrono::nanoseconds remaining_budget(velto_base::clock::MonoTime start, std::chrono::nanoseconds budget,
                                          const velto_base::clock::Clock& clock) {
  auto elapsed = clock.monotonic() - start;
  // Without this a reading 1 s before the start would stretch a budget of 5 s to 6 s.
  if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
  if (elapsed >= budget) return std::chrono::nanoseconds::zero();
  return budget - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace velto_core::pipeline_runner
