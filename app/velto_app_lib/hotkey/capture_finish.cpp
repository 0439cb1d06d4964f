#include "velto_app_lib/hotkey/dictation_run_internal.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/finish.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace tr = velto_core::trace;

void release_chord_and_overlay(DictationServices& s) {
  release_latched(*s.tracker);
  schedule_overlay_hide(*s.app, DictationStatePayload::idle());
}

}  // namespace

std::optional<tr::AutoStopCause> auto_stop_cause(AutoStop a) {
  if (a == AutoStop::Silence) return tr::AutoStopCause::Silence;
  if (a == AutoStop::NoSignal) return tr::AutoStopCause::NoSignal;
  return std::nullopt;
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
    auto st = s.app->states().settings;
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
    const auto profile_cell = s.app->states().local_profile;
    {
      std::lock_guard lock(st->settings_lock);
      in.markdown_enabled = st->config.markdown_enabled;
      in.cleanup = cleanup_settings_snapshot(st->config, settings::profile_in_force(profile_cell.get()));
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
  finish_failed_capture(s, std::move(job), seed());
}

}  // namespace velto_app_lib::hotkey
