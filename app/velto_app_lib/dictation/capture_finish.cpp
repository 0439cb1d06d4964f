/*
 * Turns the end of a capture into its next step: a dictation run, a recorded failure, or just the
 * release of what the capture held. finish_capture picks the branch from the job's outcome; a
 * clip, whole or cut short, goes through `launch`, which copies the settings into a
 * DictationRunInput and starts the run, while failed ends go to finish_failed_capture. The job
 * owns the optional consumer, and each path either moves it into the run or gives it to
 * reap_stream_consumer. The latched chord is released here only on the paths that start no run.
 */
#include "velto_app_lib/dictation/capture_finish.hpp"

#include <algorithm>
#include <limits>

#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/recording_overlay.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/normalize_options.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/finish.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace tr = velto_core::trace;

// For ends that start no run and report no live failure: a cancelled capture, or settings that are
// missing. Without it nothing on those paths would let the chord go or return the overlay to idle.
void release_chord_and_overlay(DictationServices& s) {
  release_latched(*s.tracker);
  s.observer->final_stage(overlay::DictationStatePayload::idle());
}

}  // namespace

// AutoStop::None gives nullopt, so the trace of a capture that did not stop by itself carries no
// cause.
std::optional<tr::AutoStopCause> auto_stop_cause(AutoStop a) {
  if (a == AutoStop::Silence) return tr::AutoStopCause::Silence;
  if (a == AutoStop::NoSignal) return tr::AutoStopCause::NoSignal;
  return std::nullopt;
}

void finish_capture(std::shared_ptr<DictationServices> sp, CaptureJob job) {
  auto& s = *sp;
  const auto& clock = s.clock();
  // Copies what it needs from the job and leaves the outcome and consumer alone, so it still works
  // after the clip or the consumer has been moved out.
  auto seed = [&] {
    pr::RunHeader h;
    h.trace_id = job.trace_id;
    h.build = s.build;
    h.hotkey_ms = job.start_latency_ms;
    h.input_device = job.input_device;
    h.started = clock.monotonic();
    h.asr_strategy = job.engine == EngineKind::Streaming ? tr::AsrStrategy::Streaming : tr::AsrStrategy::Segmented;
    h.trigger = job.hold_owned ? tr::DictationTrigger::Hold : tr::DictationTrigger::Chord;
    // The header keeps the clock's address, not a copy, so the clock must outlive the header.
    h.clock = &clock;
    return h;
  };

  // Shared by the completed and the device-lost end; it takes the clip by value because the run
  // becomes its owner.
  auto launch = [&](MicRecording clip, bool device_lost) {
    auto st = s.app->states().settings;
    if (!st) {
      velto_base::logging::error(kTarget,
                                 "dictation failed: app settings unavailable (should not happen -- AppState is managed "
                                 "for the app's whole life before any dictation can start)",
                                 {{"trace_id", job.trace_id}});
      // No run will take the consumer over on this path, so it is reaped here.
      if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
      const auto rate = clip.output_rate;
      auto failed = pr::fail_before_finish(seed(), "normalize", "app settings unavailable",
                                           audio_ms_of(clip.report.samples, rate), rate);
      failed.trace.auto_stop = auto_stop_cause(job.auto_stop);
      // The callback runs after the store stage, when this function may have returned, so it
      // captures the observer and the id by value and not the job.
      record_failure_trace(s, std::move(failed), job.trace_id, "config-unavailable-failure",
                           [observer = s.observer, id = job.trace_id] {
                             observer->notice(id, {"dictation-failure", kDictationFailedTitle, kDictationFailedBody,
                                                   AppPage::DictationHistory});
                           });
      release_chord_and_overlay(s);
      return;
    }
    DictationRunInput in;
    in.model_id = job.model_id;
    in.trace_id = job.trace_id;
    {
      // The config is read only under settings_lock and copied into `in`, so the run works on
      // these values even if the user edits the settings meanwhile.
      velto_base::sync::LockGuard lock(st->settings_lock);
      in.cleanup_mode = st->config.cleanup_mode;
    }
    const auto profile_cell = s.app->states().local_profile;
    {
      velto_base::sync::LockGuard lock(st->settings_lock);
      in.markdown_enabled = st->config.markdown_enabled;
      in.cleanup = cleanup_settings_snapshot(st->config, settings::profile_in_force(profile_cell.get()));
    }
    in.normalize = std::make_shared<const velto_core::normalize::NormalizeOptions>(settings::normalize_options_from_settings(*st));
    in.markdown_requested = job.markdown_start;
    in.clip = std::move(clip);
    in.device_lost = device_lost;
    in.auto_stop = job.auto_stop;
    // Left empty when the capture had no consumer; otherwise ownership passes to the run, and
    // nothing here may reap it afterwards.
    if (job.consumer) in.consumer.emplace(std::move(*job.consumer));
    in.slot = job.slot;
    in.spawned_at = clock.monotonic();
    in.start_latency_ms = job.start_latency_ms;
    in.hold_owned = job.hold_owned;
    in.engine = job.engine;
    DictationRun::start(sp, std::move(in));
  };

  // The alternatives are tried one by one and each match returns, so whatever reaches the end of
  // the function is taken for one of the two failed ends.
  if (auto* c = std::get_if<CaptureCompleted>(&job.outcome)) {
    launch(std::move(c->clip), false);
    return;
  }
  if (auto* e = std::get_if<CaptureEndedEarly>(&job.outcome)) {
    // The log reads the clip's sample count and rate, so it has to come before the clip is moved
    // into `launch`.
    velto_base::logging::warn(kTarget,
                              "the capture ended early because the input device was lost; salvaging the partial audio "
                              "through the pipeline (delivered and notified, with the device-lost fact in the trace)",
                              {{"trace_id", job.trace_id},
                               {"salvaged_ms", audio_ms_of(e->clip.report.samples, e->clip.output_rate)},
                               {"message", e->message}});
    launch(std::move(e->clip), true);
    return;
  }
  // The clip is dropped and no trace is recorded; provisional_discard changes only the log level
  // and its message.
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

// Duration, rate and chunk count stay empty unless the outcome supplies them, which keeps
// "unknown" apart from zero in the trace.
void finish_failed_capture(DictationServices& s, CaptureJob job, pr::RunHeader header) {
  std::string text;
  std::optional<std::uint64_t> duration;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint64_t> chunks;
  if (auto* f = std::get_if<CaptureFailed>(&job.outcome)) {
    text = f->text;
  } else {
    // Throws std::bad_variant_access for any other alternative, so a new kind of CaptureEnd needs
    // its own branch in finish_capture before the fall-through.
    auto& fa = std::get<CaptureFailedWithAudio>(job.outcome);
    text = fa.text;
    rate = fa.rate;
    // A rate of 0 cannot turn samples into time, so the duration stays unknown while the rate is
    // still passed on as 0.
    if (fa.rate != 0) duration = audio_ms_of(fa.samples, fa.rate);
    chunks = fa.chunks;
  }
  velto_base::logging::error(kTarget, "capture failed", {{"trace_id", job.trace_id}, {"message", text}});
  if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
  auto failed = pr::fail_before_finish(std::move(header), "capture", text, duration.value_or(0), rate);
  // fail_before_finish was given 0 in place of an unknown duration; the reset keeps that 0 from
  // reading as a measured length.
  if (!duration && failed.trace.failure) failed.trace.failure->audio_duration_ms.reset();
  if (chunks && failed.trace.failure) {
    // Clamped before narrowing: 4294967296 chunks are recorded as 4294967295 and do not wrap to 0.
    failed.trace.failure->chunk_count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*chunks, std::numeric_limits<std::uint32_t>::max()));
  }
  failed.trace.auto_stop = auto_stop_cause(job.auto_stop);
  (void)job.slot->live_failure_record(velto_core::dictation::LiveFailureStage::Capture, text);
  // The failure goes into the slot first, because the observer is handed that slot.
  s.observer->live_failure(job.trace_id, *job.slot);
  record_failure_trace(s, std::move(failed), job.trace_id, "capture-failure", nullptr);
  // Only the chord is let go; unlike release_chord_and_overlay this sends no idle stage after the
  // live failure.
  release_latched(*s.tracker);
}

}  // namespace velto_app_lib::dictation
