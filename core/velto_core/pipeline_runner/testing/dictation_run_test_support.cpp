/*
 * Takes a dictation from the end of capture to its stored trace, awaiting each stage before the
 * next begins. The word count of the transcript sets the cleanup and finish budgets. The finished
 * dictation is passed along and amended by each later step, so the history entry shows how
 * delivery ended.
 */
#include "velto_core/pipeline_runner/testing/dictation_run.hpp"

#include <utility>

#include "velto_base/text/words.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/pipeline_runner/testing/dictation_stages.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"

namespace velto_core::pipeline_runner::testing {
namespace {

// The parameters are held by value, so they live as long as the coroutine. The clock is only
// pointed to by the header and must outlive the run.
velto_base::async::Task<DictationRun> run_after_capture(DictationServices s, RunHeader header, LiveAsrConsumer consumer,
                                                        std::string model_id, std::uint64_t samples,
                                                        std::uint32_t rate) {
  const auto& clock = *header.clock;
  const std::uint64_t audio_ms = audio_duration_ms_of(samples, rate);
  // Both the recognition budget and the settled recognition time count from this moment.
  const auto release = clock.monotonic();
  auto recognition = run_asr_stage(
      s.ctx, std::move(consumer),
      AsrStageInputs{release, recognition_budget_for(audio_ms), std::chrono::seconds(5), header.trace_id, s.lifecycle,
                     model_id, s.orphans, audio_ms, &clock});
  AsrStageOutcome outcome = co_await std::move(recognition);
  outcome = settle_recognition_result(std::move(outcome), release, clock);
  // Copied out before the outcome moves into the finish stage; the trace gets them back
  // afterwards.
  const SegmentationFacts facts = outcome.facts;

  // Stays 0 without a transcript, and the cleanup budget is then the one for no words.
  std::uint32_t words = 0;
  std::optional<PreservedTranscript> preserved;
  std::optional<normalize::NormalizeOutput> precomputed;
  std::optional<EngineDescriptor> descriptor;
  if (const auto* t = outcome.transcribed()) {
    words = velto_base::text::count_unicode_words(t->transcript.text);
    auto n = normalize::stage::run_normalize_stage(t->transcript.text, *s.options);
    // This copy must be made before `n` is moved into `precomputed`, or a timeout would have no
    // text to fall back on.
    preserved = PreservedTranscript{t->transcript.text, n};
    precomputed = std::move(n);
    descriptor = t->descriptor;
  } else if (const auto* n = outcome.no_speech()) {
    descriptor = n->descriptor;
  }
  const auto cleanup_budget = cleanup::cleanup_budget_for_words(words);
  // The watch is wider than the backend's own budget: a cleanup budget of 3 s gives 2 * 3 + 2 = 8
  // s.
  const auto finish_budget = 2 * cleanup_budget + std::chrono::milliseconds(2000);
  auto finishing = finish_under_watch(s.ctx, header, audio_ms, finish_budget, std::move(precomputed), std::move(outcome),
                                     std::move(preserved), std::move(descriptor), s.cleanup(cleanup_budget), s.options);
  FinishedDictation done = co_await std::move(finishing);
  // Set after the finish stage so that a dictation rebuilt after a timeout carries these facts
  // too.
  done.trace.merge_decisions = facts.merge_decisions;
  done.trace.segment_count = facts.segment_count;
  done.trace.segmented = facts.segmented;
  done.trace.delivered_runaway = facts.delivered_runaway;

  // With no text there is nothing to inject, but the trace is still stored.
  if (!done.delivered_text.empty()) {
    auto delivery = deliver_under_watch(s.ctx, s.injector, done.delivered_text, header.trace_id, s.orphans, clock);
    done = apply_inject_outcome(std::move(done), co_await std::move(delivery));
  }

  DictationRun out;
  // Built after the inject outcome was applied, since the entry takes its trace from `done`.
  auto entry = history::history_entry_new(*s.store, done.trace, done.raw_text, done.delivered_text);
  auto storing = run_store_stage(s.ctx, std::move(entry), std::chrono::seconds(5), header.trace_id, s.store,
                                 s.orphans);
  out.stored = co_await std::move(storing);
  out.finished = std::move(done);
  co_return out;
}

}  // namespace

// Blocks the calling thread until the store stage has ended.
DictationRun run_after_capture_to_end(velto_base::async::Runtime& rt, DictationServices s, RunHeader header,
                                      LiveAsrConsumer consumer, std::string model_id, std::uint64_t samples,
                                      std::uint32_t rate) {
  return rt.block_on(run_after_capture(std::move(s), std::move(header), std::move(consumer), std::move(model_id),
                                       samples, rate));
}

}  // namespace velto_core::pipeline_runner::testing
