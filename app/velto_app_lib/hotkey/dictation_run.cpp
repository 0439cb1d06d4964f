#include "velto_app_lib/hotkey/dictation_run.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/hotkey/cleanup_backend.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"
#include "velto_core/trace/redact_paths.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/hotkey/reaper.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/denoise_levels.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace cl = velto_core::cleanup;
namespace cfg = velto_core::config;
namespace tr = velto_core::trace;
using velto_base::async::Task;
using velto_core::hotkey::LiveFailureStage;
using namespace std::chrono_literals;

std::string_view provider_word(cfg::CloudProvider p) {
  switch (p) {
    case cfg::CloudProvider::OpenRouter: return "openrouter";
    case cfg::CloudProvider::OpenAi: return "openai";
    case cfg::CloudProvider::Anthropic: return "anthropic";
  }
  return "openai";
}

bool is_blank(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }) ||
         velto_base::text::count_unicode_words(s) == 0;
}

struct RunInput {
  std::shared_ptr<DictationServices> s;
  std::string model_id;
  std::string trace_id;
  CleanupSettingsSnapshot cleanup;
  cfg::CleanupMode cleanup_mode = cfg::CleanupMode::Off;
  bool markdown_enabled = false;
  bool markdown_requested = false;
  std::shared_ptr<const velto_core::normalize::NormalizeOptions> normalize;
  MicRecording clip;
  bool device_lost = false;
  AutoStop auto_stop = AutoStop::None;
  std::optional<LiveAsrConsumer> consumer;
  std::shared_ptr<velto_core::hotkey::LiveFailureSlot> slot;
  velto_base::clock::MonoTime spawned_at{};
  std::uint64_t start_latency_ms = 0;
  bool hold_owned = false;
  EngineKind engine = EngineKind::Segmented;
  std::optional<velto_base::clock::MonoTime> stop_edge_at;
};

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

std::optional<tr::AutoStopCause> auto_stop_cause(AutoStop a) {
  if (a == AutoStop::Silence) return tr::AutoStopCause::Silence;
  if (a == AutoStop::NoSignal) return tr::AutoStopCause::NoSignal;
  return std::nullopt;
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

Task<void> run_dictation(RunInput in) {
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
    cfg::PasteCombo combo = cfg::PasteCombo::Standard;
    if (auto st = app.state<settings::AppState>()) {
      std::lock_guard lock(st->settings_lock);
      combo = st->config.paste_combo;
    }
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

// A failure trace without text, given to the sink and stored in the background.
void record_failure_trace(DictationServices& s, pr::FinishedDictation failed, const std::string& trace_id,
                          std::string_view sink_kind, std::function<void()> after_store) {
  if (auto sink = s.sink()) {
    try {
      sink->record_dictation(failed.trace);
    } catch (...) {
      velto_base::logging::error(kTarget,
                                 fmt::format("the trace sink panicked while recording a {} trace; recovered and "
                                             "continuing (telemetry is not a pipeline stage)",
                                             sink_kind),
                                 {{"trace_id", trace_id}, {"panic", "non-string panic payload"}});
    }
  }
  auto entry = velto_core::history::history_entry_new(*s.trace_store, failed.trace, std::string(), std::string());
  auto store = s.trace_store;
  auto counter = s.reap_count;
  auto ctx = s.watch();
  s.runtime->detach([](velto_core::watchdog::WatchContext c, velto_core::history::HistoryEntry e, std::string id,
                       std::shared_ptr<velto_core::history::TraceStore> st, velto_core::watchdog::OrphanCounter n,
                       std::function<void()> after) -> Task<void> {
    auto storing = pr::run_store_stage(c, std::move(e), 5s, id, st, n);
    (void)co_await std::move(storing);
    if (after) after();
  }(ctx, std::move(entry), trace_id, store, counter, std::move(after_store)));
}

void release_chord_and_overlay(DictationServices& s) {
  release_latched(*s.tracker);
  schedule_overlay_hide(*s.app, DictationStatePayload::idle());
}

}  // namespace

velto_core::watchdog::WatchContext DictationServices::watch() const { return {runtime, platform->stage_timer}; }
const velto_base::clock::Clock& DictationServices::clock() const { return *platform->clock; }

std::optional<std::string> capture_end_device(const CaptureEnd& end) {
  if (const auto* c = std::get_if<CaptureCompleted>(&end)) return c->clip.device_name;
  if (const auto* e = std::get_if<CaptureEndedEarly>(&end)) return e->clip.device_name;
  if (const auto* x = std::get_if<CaptureCancelled>(&end)) return x->clip.device_name;
  return std::nullopt;
}

std::optional<LiveAsrConsumer> take_consumer_from(std::optional<LiveAsrConsumer>& slot) {
  std::optional<LiveAsrConsumer> out;
  if (slot) {
    out.emplace(std::move(*slot));
    slot.reset();
  }
  return out;
}

void reap_stream_consumer(DictationServices& s, LiveAsrConsumer consumer) {
  velto_core::hotkey::DiscardedConsumer d = velto_core::hotkey::NoConsumer{};
  if (auto* seg = std::get_if<pr::SegmentationConsumer>(&consumer)) {
    d.emplace<velto_core::segmentation::SegmentationHandle>(std::move(seg->handle));
  } else if (auto* st = std::get_if<pr::StreamingConsumer>(&consumer)) {
    d.emplace<velto_core::asr::NemotronFeedHandle>(std::move(st->handle));
  }
  s.reap_count->fetch_add(1);
  auto owned = std::make_shared<velto_core::hotkey::DiscardedConsumer>(std::move(d));
  (void)s.runtime->spawn_blocking([owned, counter = s.reap_count] {
    (void)velto_core::hotkey::reap_discarded_consumer(std::move(*owned));
    velto_core::watchdog::saturating_decrement(*counter);
  });
}

void finish_capture(std::shared_ptr<DictationServices> sp, CaptureJob job) {
  auto& s = *sp;
  const auto& clock = s.clock();
  auto seed = [&] {
    pr::RunHeader h;
    h.trace_id = job.trace_id;
    h.build = s.build;
    h.hotkey_ms = job.start_latency_ms;
    h.input_device = job.input_device;
    h.started = clock.monotonic();
    h.asr_strategy = job.engine == EngineKind::Streaming ? tr::AsrStrategy::Streaming : tr::AsrStrategy::Segmented;
    h.trigger = job.hold_owned ? tr::DictationTrigger::Hold : tr::DictationTrigger::Chord;
    h.clock = &clock;
    return h;
  };

  auto launch = [&](MicRecording clip, bool device_lost) {
    auto st = s.app->state<settings::AppState>();
    if (!st) {
      velto_base::logging::error(kTarget,
                                 "dictation failed: app settings unavailable (should not happen -- AppState is managed "
                                 "for the app's whole life before any dictation can start)",
                                 {{"trace_id", job.trace_id}});
      if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
      const auto rate = clip.output_rate;
      auto failed = pr::fail_before_finish(seed(), "normalize", "app settings unavailable",
                                           audio_ms_of(clip.report.samples, rate), rate);
      failed.trace.auto_stop = auto_stop_cause(job.auto_stop);
      shell::App* app = s.app;
      record_failure_trace(s, std::move(failed), job.trace_id, "config-unavailable-failure",
                           [app, id = job.trace_id] {
                             post_notice(*app, id, kDictationFailedTitle, kDictationFailedBody, AppPage::DictationHistory,
                                         "dictation-failure");
                           });
      release_chord_and_overlay(s);
      return;
    }
    RunInput in;
    in.s = sp;
    in.model_id = job.model_id;
    in.trace_id = job.trace_id;
    {
      std::lock_guard lock(st->settings_lock);
      in.cleanup_mode = st->config.cleanup_mode;
    }
    {
      std::lock_guard lock(st->settings_lock);
      in.markdown_enabled = st->config.markdown_enabled;
      in.cleanup = cleanup_settings_snapshot(st->config);
    }
    in.normalize = std::make_shared<const velto_core::normalize::NormalizeOptions>(settings::normalize_options_from_settings(*st));
    in.markdown_requested = job.markdown_start;
    in.clip = std::move(clip);
    in.device_lost = device_lost;
    in.auto_stop = job.auto_stop;
    if (job.consumer) in.consumer.emplace(std::move(*job.consumer));
    in.slot = job.slot;
    in.spawned_at = clock.monotonic();
    in.start_latency_ms = job.start_latency_ms;
    in.hold_owned = job.hold_owned;
    in.engine = job.engine;
    in.stop_edge_at = job.stop_edge_at;
    s.runtime->detach(run_dictation(std::move(in)));
  };

  if (auto* c = std::get_if<CaptureCompleted>(&job.outcome)) {
    launch(std::move(c->clip), false);
    return;
  }
  if (auto* e = std::get_if<CaptureEndedEarly>(&job.outcome)) {
    velto_base::logging::warn(kTarget,
                              "the capture ended early because the input device was lost; salvaging the partial audio "
                              "through the pipeline (delivered and notified, with the device-lost fact in the trace)",
                              {{"trace_id", job.trace_id},
                               {"salvaged_ms", audio_ms_of(e->clip.report.samples, e->clip.output_rate)},
                               {"message", e->message}});
    launch(std::move(e->clip), true);
    return;
  }
  if (auto* x = std::get_if<CaptureCancelled>(&job.outcome)) {
    const auto ms = audio_ms_of(x->clip.report.samples, x->clip.output_rate);
    if (job.provisional_discard) {
      velto_base::logging::debug(kTarget, "provisional capture discarded after hold/tap resolution",
                                 {{"trace_id", job.trace_id}, {"duration_ms", ms}});
    } else {
      velto_base::logging::info(kTarget, "capture cancelled by user", {{"trace_id", job.trace_id}, {"duration_ms", ms}});
    }
    if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
    release_chord_and_overlay(s);
    return;
  }
  // The capture failed.
  std::string text;
  std::optional<std::uint64_t> duration;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint64_t> chunks;
  if (auto* f = std::get_if<CaptureFailed>(&job.outcome)) {
    text = f->text;
  } else {
    auto& fa = std::get<CaptureFailedWithAudio>(job.outcome);
    text = fa.text;
    rate = fa.rate;
    if (fa.rate != 0) duration = audio_ms_of(fa.samples, fa.rate);
    chunks = fa.chunks;
  }
  velto_base::logging::error(kTarget, "capture failed", {{"trace_id", job.trace_id}, {"message", text}});
  if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
  auto failed = pr::fail_before_finish(seed(), "capture", text, duration.value_or(0), rate);
  if (!duration && failed.trace.failure) failed.trace.failure->audio_duration_ms.reset();
  if (chunks && failed.trace.failure) {
    failed.trace.failure->chunk_count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*chunks, std::numeric_limits<std::uint32_t>::max()));
  }
  failed.trace.auto_stop = auto_stop_cause(job.auto_stop);
  (void)job.slot->live_failure_record(LiveFailureStage::Capture, text);
  report_dictation_failure(*s.app, job.trace_id, *job.slot);
  record_failure_trace(s, std::move(failed), job.trace_id, "capture-failure", nullptr);
  release_latched(*s.tracker);
}

std::uint64_t audio_ms_of(std::uint64_t samples, std::uint32_t rate) { return pr::audio_duration_ms_of(samples, rate); }

std::chrono::milliseconds asr_budget_for(std::uint64_t audio_ms) { return pr::recognition_budget_for(audio_ms); }

std::chrono::milliseconds finish_budget_for(std::chrono::milliseconds cleanup_budget) {
  return 2 * cleanup_budget + std::chrono::milliseconds(2000);
}

cfg::CleanupMode cleanup_route(bool markdown_requested, bool markdown_enabled, cfg::CleanupMode mode) {
  if (markdown_requested && markdown_enabled) return cfg::CleanupMode::Local;
  return mode;
}

CleanupSettingsSnapshot cleanup_settings_snapshot(const cfg::AppConfig& c) {
  CleanupSettingsSnapshot s;
  s.vocabulary = c.cleanup_vocabulary;
  s.primary_model = c.cleanup_primary_model;
  s.custom_prompt = c.cleanup_custom_prompt;
  s.fallback_model = c.cleanup_fallback_model;
  s.primary_provider = c.cleanup_primary_provider;
  s.fallback_provider = c.cleanup_fallback_provider;
  s.own_server = c.own_server;
  // The local model table arrives with the local profile; the size names the entry until then.
  s.local_model_id = c.local_cleanup_size == cfg::LocalCleanupSize::Large ? "local-cleanup-large" : "local-cleanup-small";
  return s;
}

CloudCleanupPlan cloud_cleanup_plan(const CleanupSettingsSnapshot& snap, bool cloud) {
  CloudCleanupPlan plan;
  const cl::CleanupPromptInputs prompt{snap.vocabulary, snap.custom_prompt};
  plan.primary = cl::ProviderConfig{std::string(provider_word(snap.primary_provider)), snap.primary_model, prompt,
                                    cl::PromptVersion::CleanupV4};
  if (snap.fallback_provider && snap.fallback_model && !is_blank(*snap.fallback_model)) {
    plan.fallback = cl::ProviderConfig{std::string(provider_word(*snap.fallback_provider)), *snap.fallback_model, prompt,
                                       cl::PromptVersion::CleanupV4};
  }
  plan.cloud = cloud;
  return plan;
}

void report_history_not_saved(std::string_view trace_id, const tr::DictationTrace& trace, std::string_view error) {
  velto_base::logging::error(kTarget,
                             "the dictation was delivered but its local-history record could not be persisted; delivery "
                             "is unaffected -- a gap worth a bug report, not a failed dictation",
                             {{"trace_id", trace_id},
                              {"stage", "history"},
                              {"error", velto_core::trace::redact_paths(error)},
                              {"asr", trace.engine.asr},
                              {"asr_model", trace.engine.asr_model},
                              {"os", tr::kOsName}});
}

std::shared_ptr<cl::CleanupGateway> gateway_cleanup(velto_core::watchdog::WatchContext watch,
                                                    std::shared_ptr<velto_core::llm::LlmGateway> gateway,
                                                    std::optional<cfg::OwnServerConfig> own_server) {
  return std::make_shared<cl::LlmCleanupGateway>(watch, std::move(gateway), cl::CleanupRoutes{std::move(own_server)});
}

}  // namespace velto_app_lib::hotkey
