/*
 * Carries one recorded dictation from stopped capture to kept history, as a single coroutine with
 * numbered steps. The live consumer yields a recognition outcome, which is settled, cleaned within
 * a budget that follows the word count, delivered, and then recorded. A live failure in the slot
 * can replace the outcome before or after recognition. Each step is awaited before the next
 * begins, and the dictation is moved from step to step.
 */
#include "velto_app_lib/hotkey/dictation_run_internal.hpp"

#include <algorithm>

#include "velto_app_lib/hotkey/cleanup_backend.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace cl = velto_core::cleanup;
namespace tr = velto_core::trace;
using velto_core::hotkey::LiveFailureStage;
using namespace std::chrono_literals;

pr::RunHeader header_of(const RunInput& in) {
  pr::RunHeader h;
  h.trace_id = in.trace_id;
  h.build = in.s->build;
  h.hotkey_ms = in.start_latency_ms;
  h.input_device = in.clip.device_name;
  // Falls back to the spawn time when no stop edge was recorded.
  h.started = in.stop_edge_at.value_or(in.spawned_at);
  h.asr_strategy = in.engine == EngineKind::Streaming ? tr::AsrStrategy::Streaming : tr::AsrStrategy::Segmented;
  h.trigger = in.hold_owned ? tr::DictationTrigger::Hold : tr::DictationTrigger::Chord;
  h.clock = &in.s->clock();
  return h;
}

}  // namespace

velto_base::async::Task<void> run_dictation(RunInput in) {
  auto& s = *in.s;
  shell::App& app = *s.app;
  const auto& clock = s.clock();
  // Declared before the first suspension, so it covers every way out of the coroutine, exceptions
  // included.
  RunReleaseGuard release_guard(app, s.tracker);
  const std::uint64_t audio_ms = audio_ms_of(in.clip.report.samples, in.clip.output_rate);
  const auto asr_budget = asr_budget_for(audio_ms);
  const auto run_started = clock.monotonic();
  const auto release = in.stop_edge_at.value_or(run_started);

  // 2. Recognition.
  std::optional<std::string> capture_failure_message;
  pr::AsrStageOutcome outcome;
  // A failure already in the slot makes recognition pointless: the consumer is reaped and the
  // outcome becomes a failure with the same text.
  if (auto failure = in.slot->live_failure_peek()) {
    // Only a capture failure sets this message, which later bypasses the finish stage altogether.
    if (failure->first == LiveFailureStage::Capture) capture_failure_message = failure->second;
    if (in.consumer) reap_stream_consumer(s, std::move(*in.consumer));
    outcome.result = pr::asr_stage_failure(*s.lifecycle, in.model_id, failure->second, audio_ms);
  } else if (!in.consumer) {
    outcome.result = pr::asr_stage_failure(*s.lifecycle, in.model_id, "live ASR consumer unavailable", audio_ms);
  } else {
    auto stage = pr::run_asr_stage(s.watch(), std::move(*in.consumer),
                                   pr::AsrStageInputs{run_started, asr_budget, 5s, in.trace_id, s.lifecycle, in.model_id,
                                                      s.reap_count, audio_ms, &clock});
    outcome = co_await std::move(stage);
    if (!outcome.failure()) {
      // The slot is read again because a live failure can arrive while recognition is awaited. It
      // then overrides a result that looked good.
      if (auto late = in.slot->live_failure_peek()) {
        outcome.result = pr::asr_stage_failure(*s.lifecycle, in.model_id, late->second, audio_ms);
      }
    }
  }
  // 3. Settle.
  outcome = pr::settle_recognition_result(std::move(outcome), release, clock);
  // The facts and the timeout mark are copied now, as the outcome is moved into the finish stage
  // later.
  const pr::SegmentationFacts facts = outcome.facts;
  const bool timed_out = outcome.failure() && outcome.failure()->timed_out;
  // 4. Recognition timeout: unless a report already took the live failure.
  if (timed_out && !in.slot->live_failure_taken()) {
    post_notice(app, in.trace_id, "Velto: transcription took too long",
                "Your dictation couldn't be transcribed in time and was not delivered. Try again with a shorter "
                "recording.",
                AppPage::DictationHistory, "fast-path-timeout");
  }
  // 5. Budgets.
  std::uint32_t words = 0;
  // Without a transcript the count stays 0, and the cleanup budget is worked out for 0 words.
  if (const auto* t = outcome.transcribed()) words = velto_base::text::count_unicode_words(t->transcript.text);
  const auto cleanup_budget = cl::cleanup_budget_for_words(words);
  const auto finish_budget = finish_budget_for(cleanup_budget);
  // 6. Route.
  const auto route = cleanup_route(in.markdown_requested, in.markdown_enabled, in.cleanup_mode);
  // The signal counts the request, even when markdown is disabled; an exception from the sink is
  // dropped so that it can't end the run.
  if (in.markdown_requested) {
    if (auto sink = s.sink()) {
      try {
        sink->record_usage_signal(velto_core::telemetry::UsageSignal{
            velto_core::telemetry::UsageSignal::Feature{velto_core::telemetry::FeatureUse::MarkdownClean}});
      } catch (...) {
      }
    }
  }
  // 7. Cleanup plan.
  auto building = build_cleanup(*in.s, in.cleanup, in.trace_id, route, capture_failure_message.has_value(),
                                cleanup_budget, in.markdown_requested && in.markdown_enabled);
  auto backend = co_await std::move(building);
  // 8. Cleaning.
  if (outcome.transcribed()) {
    // Shown only when there is a transcript to clean.
    show_dictation_overlay(app, DictationStatePayload::at(DictationStage::Cleaning, velto_base::clock::unix_ms(clock)));
  }
  // 9-11. Finish.
  const auto header = header_of(in);
  pr::FinishedDictation done;
  if (capture_failure_message) {
    done = pr::fail_before_finish(header, "capture", *capture_failure_message, audio_ms, in.clip.output_rate);
  } else {
    // The input is passed by reference, which holds because this frame stays alive until the task
    // has been awaited.
    auto finishing = finish_run(in, header, std::move(outcome), backend, audio_ms, finish_budget);
    done = co_await std::move(finishing);
    // The finish stage isn't given these facts, so they are written into its trace afterwards.
    done.trace.merge_decisions = facts.merge_decisions;
    done.trace.segment_count = facts.segment_count;
    done.trace.segmented = facts.segmented;
    done.trace.delivered_runaway = facts.delivered_runaway;
  }
  // 12. Failure notice.
  if (done.trace.failed_stage && !timed_out &&
      (*done.trace.failed_stage == "normalize" || *done.trace.failed_stage == "capture" ||
       *done.trace.failed_stage == "asr")) {
    if (in.slot->live_failure_peek()) {
      report_dictation_failure(app, in.trace_id, *in.slot);
    } else {
      post_notice(app, in.trace_id, kDictationFailedTitle, kDictationFailedBody,
                  *done.trace.failed_stage == "capture" ? AppPage::SettingsDevices : AppPage::DictationHistory,
                  "dictation-failure");
    }
  }
  // 13. Deliver.
  bool delivery_failed = false;
  // An empty text skips delivery, so the user's clipboard isn't touched.
  if (!done.delivered_text.empty()) {
    auto delivering = deliver_run(in.s, in.trace_id, std::move(done));
    auto delivered = co_await std::move(delivering);
    // The dictation was moved into delivery and must be taken back before it is used again.
    done = std::move(delivered.done);
    delivery_failed = delivered.failed;
  }
  // 14-16.
  settle_run_trace(done, in);
  // Set only after the final overlay stage has been scheduled; an earlier exit leaves the hide to
  // the guard.
  release_guard.set_hide_handled();
  // 17-20.
  auto keeping = keep_run(in.s, in.trace_id, std::move(done), delivery_failed);
  co_await std::move(keeping);
  co_return;
}

}  // namespace velto_app_lib::hotkey
