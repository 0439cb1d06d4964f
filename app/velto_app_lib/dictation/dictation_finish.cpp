/*
 * Turns the outcome of recognition into a finished dictation. It picks the cleanup route, builds
 * the backend for it, normalises the transcript and runs the finish stage under a time budget
 * derived from the word count. If that stage overruns, the transcript normalised beforehand is
 * delivered instead, so slow cleanup does not cost the user the words. A failed capture leaves
 * early, before anything is normalised.
 */
#include <algorithm>

#include "velto_app_lib/dictation/cleanup_backend.hpp"
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::dictation {

namespace pr = velto_core::pipeline_runner;

velto_base::async::Task<pr::FinishedDictation> DictationRun::finish(pr::AsrStageOutcome outcome) {
  step_ = "cleanup";
  auto& s = *s_;
  std::uint32_t words = 0;
  // Without a transcript the count stays 0, and the budgets are those for zero words.
  if (const auto* t = outcome.transcribed()) words = velto_base::text::count_unicode_words(t->transcript.text);
  const auto cleanup_budget = velto_core::cleanup::cleanup_budget_for_words(words);
  const auto finish_budget = finish_budget_for(cleanup_budget);
  const auto route = cleanup_route(in_.markdown_requested, in_.markdown_enabled, in_.cleanup_mode);
  if (in_.markdown_requested) {
    if (auto sink = s.sink()) {
      // Counting the feature's use is a side matter: an exception here is dropped so that the
      // dictation goes on. A request counts even where Markdown is switched off.
      try {
        sink->record_usage_signal(velto_core::telemetry::UsageSignal{
            velto_core::telemetry::UsageSignal::Feature{velto_core::telemetry::FeatureUse::MarkdownClean}});
      } catch (...) {
      }
    }
  }
  auto building = build_cleanup(s, in_.cleanup, in_.trace_id, route, capture_failure_.has_value(), cleanup_budget,
                                in_.markdown_requested && in_.markdown_enabled);
  auto backend = co_await std::move(building);
  if (outcome.transcribed()) {
    s.observer->show_stage(overlay::DictationStatePayload::at(overlay::DictationStage::Cleaning, velto_base::clock::unix_ms(s.clock())));
  }
  const auto head = header();
  if (capture_failure_) {
    co_return pr::fail_before_finish(head, "capture", *capture_failure_, audio_ms_, in_.clip.output_rate);
  }

  // What the run delivers when the finish stage overruns: the normalised transcript.
  const pr::SegmentationFacts facts = outcome.facts;
  std::optional<pr::PreservedTranscript> preserved;
  std::optional<velto_core::normalize::NormalizeOutput> precomputed;
  std::optional<pr::EngineDescriptor> descriptor;
  if (const auto* t = outcome.transcribed()) {
    // Runs before the watched stage, so the result exists even if that stage never returns. One
    // copy is kept for the fallback and the other goes to the stage as precomputed.
    auto n = velto_core::normalize::stage::run_normalize_stage(t->transcript.text, *in_.normalize);
    preserved = pr::PreservedTranscript{t->transcript.text, n};
    precomputed = std::move(n);
    // Copied, since outcome is moved into the stage below and the fallback needs the descriptor
    // afterwards.
    descriptor = t->descriptor;
  } else if (const auto* ns = outcome.no_speech()) {
    descriptor = ns->descriptor;
  }
  auto finishing = velto_core::watchdog::watch_async<pr::FinishedDictation>(
      s.watch(), velto_core::watchdog::WatchedStage::Cleanup, finish_budget, in_.trace_id,
      pr::finish_stage(head, std::move(precomputed), std::move(outcome), backend, in_.normalize));
  auto watched = co_await std::move(finishing);
  pr::FinishedDictation done;
  if (!velto_core::watchdog::fired(watched)) {
    done = std::move(std::get<0>(watched));
  } else {
    // Whole seconds, rounded down but at least 1: 2500 ms gives 2, 400 ms gives 1.
    const auto secs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(finish_budget.count() / 1000));
    done = pr::cleanup_watchdog_outcome(head, audio_ms_, secs, std::move(preserved), std::move(descriptor));
    velto_base::logging::warn(kTarget, "the cleanup watchdog fired; the normalised transcript is delivered",
                              {{"trace_id", in_.trace_id}});
  }
  // Set after both paths, from the copy made before outcome was moved, so the fallback's trace
  // carries the segmentation too.
  done.trace.merge_decisions = facts.merge_decisions;
  done.trace.segment_count = facts.segment_count;
  done.trace.segmented = facts.segmented;
  done.trace.delivered_runaway = facts.delivered_runaway;
  co_return done;
}

}  // namespace velto_app_lib::dictation
