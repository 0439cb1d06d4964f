#include "velto_app_lib/hotkey/dictation_run_internal.hpp"

#include <algorithm>
#include <cmath>

#include "velto_app_lib/hotkey/cleanup_backend.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/denoise_levels.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace cl = velto_core::cleanup;
namespace cfg = velto_core::config;
namespace tr = velto_core::trace;
using velto_core::hotkey::LiveFailureStage;
using namespace std::chrono_literals;

pr::RunHeader header_of(const RunInput& in) {
  pr::RunHeader h;
  h.trace_id = in.trace_id;
  h.build = in.s->build;
  h.hotkey_ms = in.start_latency_ms;
  h.input_device = in.clip.device_name;
  h.started = in.stop_edge_at.value_or(in.spawned_at);
  h.asr_strategy = in.engine == EngineKind::Streaming ? tr::AsrStrategy::Streaming : tr::AsrStrategy::Segmented;
  h.trigger = in.hold_owned ? tr::DictationTrigger::Hold : tr::DictationTrigger::Chord;
  h.clock = &in.s->clock();
  return h;
}

pr::CaptureFigures figures_of(const MicRecording& r) {
  pr::CaptureFigures f;
  f.denoise_flush_lost = r.report.levels.flush_lost;
  f.capture_open = r.capture_open;
  f.ring_wait_ms = r.report.ring_wait_ms;
  f.downmix_ms = r.report.downmix_ms;
  f.high_pass_ms = r.report.high_pass_ms;
  f.resample_ms = r.report.resample_ms;
  f.denoise_ms = r.report.denoise_ms;
  f.fan_out_ms = r.report.fan_out_ms;
  f.ring_overruns = r.ring_overruns;
  if (r.report.levels.denoised) {
    pr::DenoiseFigures d;
    d.base_ms = r.report.levels.levels_ms;
    if (r.report.levels.floor_before_dbfs && r.report.levels.floor_after_dbfs) {
      d.noise_floors_dbfs = std::pair{*r.report.levels.floor_before_dbfs, *r.report.levels.floor_after_dbfs};
    }
    f.denoise = d;
  }
  return f;
}

std::optional<float> finite_level(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

velto_base::async::Task<void> run_dictation(RunInput in) {
  auto& s = *in.s;
  shell::App& app = *s.app;
  const auto& clock = s.clock();
  RunReleaseGuard release_guard(app, s.tracker);
  const std::uint64_t audio_ms = audio_ms_of(in.clip.report.samples, in.clip.output_rate);
  const auto asr_budget = asr_budget_for(audio_ms);
  const auto run_started = clock.monotonic();
  const auto release = in.stop_edge_at.value_or(run_started);

  // 2. Recognition.
  std::optional<std::string> capture_failure_message;
  pr::AsrStageOutcome outcome;
  if (auto failure = in.slot->live_failure_peek()) {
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
      if (auto late = in.slot->live_failure_peek()) {
        outcome.result = pr::asr_stage_failure(*s.lifecycle, in.model_id, late->second, audio_ms);
      }
    }
  }
  // 3. Settle.
  outcome = pr::settle_recognition_result(std::move(outcome), release, clock);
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
  if (const auto* t = outcome.transcribed()) words = velto_base::text::count_unicode_words(t->transcript.text);
  const auto cleanup_budget = cl::cleanup_budget_for_words(words);
  const auto finish_budget = finish_budget_for(cleanup_budget);
  // 6. Route.
  const auto route = cleanup_route(in.markdown_requested, in.markdown_enabled, in.cleanup_mode);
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
                                cleanup_budget);
  auto backend = co_await std::move(building);
  // 8. Cleaning.
  if (outcome.transcribed()) {
    show_dictation_overlay(app, DictationStatePayload::at(DictationStage::Cleaning, velto_base::clock::unix_ms(clock)));
  }
  // 9-11. Finish.
  const auto header = header_of(in);
  pr::FinishedDictation done;
  if (capture_failure_message) {
    done = pr::fail_before_finish(header, "capture", *capture_failure_message, audio_ms, in.clip.output_rate);
  } else {
    std::optional<pr::PreservedTranscript> preserved;
    std::optional<velto_core::normalize::NormalizeOutput> precomputed;
    std::optional<pr::EngineDescriptor> descriptor;
    if (const auto* t = outcome.transcribed()) {
      auto n = velto_core::normalize::stage::run_normalize_stage(t->transcript.text, *in.normalize);
      preserved = pr::PreservedTranscript{t->transcript.text, n};
      precomputed = std::move(n);
      descriptor = t->descriptor;
    } else if (const auto* ns = outcome.no_speech()) {
      descriptor = ns->descriptor;
    }
    auto finishing = velto_core::watchdog::watch_async<pr::FinishedDictation>(
        s.watch(), velto_core::watchdog::WatchedStage::Cleanup, finish_budget, in.trace_id,
        pr::finish_stage(header, std::move(precomputed), std::move(outcome), backend, in.normalize));
    auto watched = co_await std::move(finishing);
    if (velto_core::watchdog::fired(watched)) {
      const auto secs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(finish_budget.count() / 1000));
      done = pr::cleanup_watchdog_outcome(header, audio_ms, secs, std::move(preserved), std::move(descriptor));
      velto_base::logging::warn(kTarget, "the cleanup watchdog fired; the normalised transcript is delivered",
                                {{"trace_id", in.trace_id}});
    } else {
      done = std::move(std::get<0>(watched));
    }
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
  if (!done.delivered_text.empty()) {
    const auto start = clock.monotonic();
    const cfg::PasteCombo combo = current_paste_combo(app);
    auto written = std::make_shared<std::atomic<bool>>(false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    using Delivered = std::expected<void, velto_core::inject::InjectError>;
    auto job = s.runtime->spawn_blocking([inj = s.platform->injector, text = done.delivered_text, written, cancel,
                                          combo]() -> Delivered {
      if (!inj) return std::unexpected(velto_core::inject::NotDelivered{"no text delivery on this desktop"});
      return inj->deliver_text(text, static_cast<velto_core::inject::PasteCombo>(combo), *written, cancel.get());
    });
    auto watching = velto_core::watchdog::watch_blocking<Delivered>(
        s.watch(), velto_core::watchdog::WatchedStage::Inject, 2s, in.trace_id, s.reap_count, std::move(job));
    auto w = co_await std::move(watching);
    pr::InjectionResult r;
    if (velto_core::watchdog::fired(w)) {
      // The orphaned delivery must not type into whatever has focus later.
      cancel->store(true);
      if (written->load()) {
        std::string reason = "injection exceeded its 2000 ms watchdog budget after the clipboard write completed; the "
                             "dictated text remains on the clipboard";
        r.form = pr::InjectClipboardFallback{reason, tr::ClipboardFallbackCause::TimedOut};
      } else {
        std::string error = "injection exceeded its 2000 ms watchdog budget before the clipboard write was confirmed, "
                            "so delivery could not be verified; the text is kept in local dictation history";
        r.form = pr::InjectFailed{error};
      }
    } else if (auto& j = std::get<0>(w); !j) {
      r.form = pr::InjectFailed{"delivery task panicked: " + j.error()};
    } else if (!*j) {
      const auto& e = j->error();
      const auto msg = velto_core::inject::inject_error_message(e);
      if (std::holds_alternative<velto_core::inject::PasteFailed>(e)) {
        r.form = pr::InjectClipboardFallback{msg, tr::ClipboardFallbackCause::PasteKeystrokeFailed};
      } else {
        r.form = pr::InjectFailed{msg};
      }
    }
    r.inject_ms = velto_base::clock::elapsed_ms(start, clock.monotonic());
    const DeliveryOutcome report = delivery_outcome_of(r.form);
    report_delivery_outcome(app, report, in.trace_id, false);
    delivery_failed = std::holds_alternative<DeliveryFailed>(report);
    done = pr::apply_inject_outcome(std::move(done), std::move(r));
  }
  // 14. Trace facts of the capture.
  auto& audio = done.trace.audio;
  audio.rms_dbfs = finite_level(in.clip.report.rms_dbfs);
  audio.peak_dbfs = finite_level(in.clip.report.peak_dbfs);
  audio.device_lost = in.device_lost;
  audio.device_pinned = in.clip.device_pinned;
  audio.device_rebound_by_name = in.clip.device_rebound_by_name;
  audio.device_fell_back = in.clip.device_fell_back;
  audio.input_rank = in.clip.input_rank;
  audio.input_transport = in.clip.input_transport;
  done.trace = pr::apply_capture_levels(std::move(done.trace), figures_of(in.clip));
  done.trace.auto_stop = auto_stop_cause(in.auto_stop);
  // 15. Capture loss.
  const auto outcome_kind = done.trace.outcome;
  if (outcome_kind != tr::DictationOutcome::Failed &&
      (in.auto_stop == AutoStop::NoSignal || done.trace.audio.device_lost || done.trace.audio.denoise_flush_lost)) {
    if (in.auto_stop == AutoStop::NoSignal && done.trace.audio.duration_ms == 0) {
      post_notice(app, in.trace_id, "Velto: no audio", "No audio reached Velto, so there was nothing to deliver.",
                  AppPage::SettingsDevices, "partial-capture-loss");
    } else {
      std::string_view body =
          outcome_kind == tr::DictationOutcome::Pasted
              ? "Part of this recording was lost. Your text still pasted, but it may be missing words. Report a bug in "
                "Settings › About if this keeps happening."
          : outcome_kind == tr::DictationOutcome::ClipboardFallback
              ? "Part of this recording was lost. The copy on your clipboard may be missing words. Report a bug in "
                "Settings › About if this keeps happening."
              : "Part of this recording was lost and no text was delivered. Report a bug in Settings › About if this "
                "keeps happening.";
      post_notice(app, in.trace_id, "Velto: partial recording", body, AppPage::DictationHistory, "partial-capture-loss");
    }
  }
  // 16. Final overlay stage.
  switch (outcome_kind) {
    case tr::DictationOutcome::Pasted: schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::Delivered)); break;
    case tr::DictationOutcome::ClipboardFallback:
      schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::OnClipboard));
      break;
    case tr::DictationOutcome::Failed: schedule_overlay_hide(app, DictationStatePayload::failed(!done.raw_text.empty())); break;
    default: schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::NoSpeech)); break;
  }
  release_guard.set_hide_handled();
  // 17. Cost.
  {
    std::lock_guard lock(s.session_cost->lock);
    s.session_cost->usd += done.trace.cost.total_cost_usd;
  }
  // 18. Trace sink.
  if (auto sink = s.sink()) {
    try {
      sink->record_dictation(done.trace);
    } catch (...) {
      velto_base::logging::error(kTarget, "the trace sink panicked while recording a dictation trace; recovered and continuing",
                                 {{"trace_id", in.trace_id}, {"panic", "non-string panic payload"}});
    }
  }
  // 19-20. History.
  auto entry = velto_core::history::history_entry_new(*s.trace_store, done.trace, done.raw_text, done.delivered_text);
  auto storing = pr::run_store_stage(s.watch(), std::move(entry), 5s, in.trace_id, s.trace_store, s.reap_count);
  auto stored = co_await std::move(storing);
  std::optional<std::string> store_error;
  if (std::holds_alternative<pr::StoreTimedOut>(stored)) store_error = "store insert watchdog timed out";
  if (const auto* f = std::get_if<pr::StoreFailed>(&stored)) store_error = f->reason;
  if (store_error) {
    report_history_not_saved(in.trace_id, done.trace, *store_error);
    if (delivery_failed) {
      post_notice(app, in.trace_id, "Velto: dictation not saved",
                  "This dictation couldn't be delivered or saved to history, so the text may be lost. Report a bug in "
                  "Settings › About if this keeps happening.",
                  AppPage::DictationHistory, "dictation-not-saved");
    }
  }
  co_return;
}

}  // namespace velto_app_lib::hotkey
