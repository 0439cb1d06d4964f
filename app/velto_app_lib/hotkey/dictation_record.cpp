/*
 * Does the bookkeeping at the end of a dictation: trace facts, user notices, the last overlay
 * stage, session cost, telemetry and history. A run that reached the finish has its trace settled
 * first and is then kept, so the sink and the history both see the completed trace. A capture that
 * failed takes a shorter path, which builds a failure trace without text and stores it in a
 * detached task. Errors thrown by the sink are logged and swallowed, so telemetry can't stop the
 * history entry.
 */
#include "velto_app_lib/hotkey/dictation_run_internal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/pipeline_runner/denoise_levels.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace tr = velto_core::trace;
using velto_base::async::Task;
using velto_core::hotkey::LiveFailureStage;
using namespace std::chrono_literals;

// Denoise figures are attached only when denoising ran, so a missing value differs from a measured
// zero.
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
    // The floors are kept as a before-and-after pair, so one without the other is dropped.
    if (r.report.levels.floor_before_dbfs && r.report.levels.floor_after_dbfs) {
      d.noise_floors_dbfs = std::pair{*r.report.levels.floor_before_dbfs, *r.report.levels.floor_after_dbfs};
    }
    f.denoise = d;
  }
  return f;
}

// Infinity and NaN become an empty value, for example the minus infinity that a logarithm gives
// for a level of zero.
std::optional<float> finite_level(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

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
  // Both texts are empty, since a failed capture has nothing to show; the entry records the
  // failure itself.
  auto entry = velto_core::history::history_entry_new(*s.trace_store, failed.trace, std::string(), std::string());
  auto store = s.trace_store;
  auto counter = s.reap_count;
  auto ctx = s.watch();
  // The lambda captures nothing and takes everything as parameters, which are copied into the
  // coroutine's frame. Captures would live in the temporary lambda object and be gone when the
  // task resumes.
  s.runtime->detach([](velto_core::watchdog::WatchContext c, velto_core::history::HistoryEntry e, std::string id,
                       std::shared_ptr<velto_core::history::TraceStore> st, velto_core::watchdog::OrphanCounter n,
                       std::function<void()> after) -> Task<void> {
    auto storing = pr::run_store_stage(c, std::move(e), 5s, id, st, n);
    (void)co_await std::move(storing);
    // Runs after the store attempt whatever its result, a timeout or failure included.
    if (after) after();
  }(ctx, std::move(entry), trace_id, store, counter, std::move(after_store)));
}

void finish_failed_capture(DictationServices& s, CaptureJob job, pr::RunHeader header) {
  std::string text;
  std::optional<std::uint64_t> duration;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint64_t> chunks;
  // One of two failure forms. The plain one has only a text; the other also brings the rate,
  // samples and chunks recorded before the failure.
  if (auto* f = std::get_if<CaptureFailed>(&job.outcome)) {
    text = f->text;
  } else {
    auto& fa = std::get<CaptureFailedWithAudio>(job.outcome);
    text = fa.text;
    rate = fa.rate;
    // With a rate of 0 no duration can be worked out, so it stays unset.
    if (fa.rate != 0) duration = audio_ms_of(fa.samples, fa.rate);
    chunks = fa.chunks;
  }
  velto_base::logging::error(kTarget, "capture failed", {{"trace_id", job.trace_id}, {"message", text}});
  // The recogniser's consumer has no run to finish for, so it is handed over for reaping.
  if (job.consumer) reap_stream_consumer(s, std::move(*job.consumer));
  auto failed = pr::fail_before_finish(std::move(header), "capture", text, duration.value_or(0), rate);
  // The builder needs a number and gets 0 for an unknown duration. Clearing the field afterwards
  // keeps "unknown" apart from "zero milliseconds" in the trace.
  if (!duration && failed.trace.failure) failed.trace.failure->audio_duration_ms.reset();
  if (chunks && failed.trace.failure) {
    // The count is clamped before it is narrowed: 5,000,000,000 chunks become 4,294,967,295
    // instead of wrapping round to 705,032,704.
    failed.trace.failure->chunk_count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*chunks, std::numeric_limits<std::uint32_t>::max()));
  }
  failed.trace.auto_stop = auto_stop_cause(job.auto_stop);
  (void)job.slot->live_failure_record(LiveFailureStage::Capture, text);
  // The report is given the slot, so the failure has to be recorded there first.
  report_dictation_failure(*s.app, job.trace_id, *job.slot);
  record_failure_trace(s, std::move(failed), job.trace_id, "capture-failure", nullptr);
  // The latch is released without waiting for the store, which goes on in the background.
  release_latched(*s.tracker);
}

// Must run before the trace is kept, and while the capture input is still whole, because the
// clip's levels and device facts are copied from it here.
void settle_run_trace(pr::FinishedDictation& done, const RunInput& in) {
  shell::App& app = *in.s->app;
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
  // A failed run is left out, as this notice is about lost audio in a run that otherwise ended
  // normally. One sign of loss is enough: no signal, a lost device or a lost denoiser flush.
  if (outcome_kind != tr::DictationOutcome::Failed &&
      (in.auto_stop == AutoStop::NoSignal || done.trace.audio.device_lost || done.trace.audio.denoise_flush_lost)) {
    // No signal with a duration of 0 means nothing was recorded at all, so the notice leads to the
    // device settings. With 800 ms recorded before the signal stopped, the partial-recording
    // notice is used instead.
    if (in.auto_stop == AutoStop::NoSignal && done.trace.audio.duration_ms == 0) {
      post_notice(app, in.trace_id, "Velto: no audio", "No audio reached Velto, so there was nothing to deliver.",
                  AppPage::SettingsDevices, "partial-capture-loss");
    } else {
      // The wording follows where the text ended up: pasted, on the clipboard, or nowhere.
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
    // The flag tells the overlay whether raw text exists despite the failure.
    case tr::DictationOutcome::Failed: schedule_overlay_hide(app, DictationStatePayload::failed(!done.raw_text.empty())); break;
    default: schedule_overlay_hide(app, DictationStatePayload::at(DictationStage::NoSpeech)); break;
  }
}

velto_base::async::Task<void> keep_run(std::shared_ptr<DictationServices> services, std::string trace_id,
                                       pr::FinishedDictation done, bool delivery_failed) {
  auto& s = *services;
  shell::App& app = *s.app;
  // 17. Cost.
  {
    // The block ends the lock before the store is awaited, so the mutex isn't held across a
    // suspension.
    std::lock_guard lock(s.session_cost->lock);
    s.session_cost->usd += done.trace.cost.total_cost_usd;
  }
  // 18. Trace sink.
  if (auto sink = s.sink()) {
    try {
      sink->record_dictation(done.trace);
    } catch (...) {
      velto_base::logging::error(kTarget, "the trace sink panicked while recording a dictation trace; recovered and continuing",
                                 {{"trace_id", trace_id}, {"panic", "non-string panic payload"}});
    }
  }
  // 19-20. History.
  auto entry = velto_core::history::history_entry_new(*s.trace_store, done.trace, done.raw_text, done.delivered_text);
  // Storing is limited to 5 seconds; after that the run goes on and treats the entry as not saved.
  auto storing = pr::run_store_stage(s.watch(), std::move(entry), 5s, trace_id, s.trace_store, s.reap_count);
  auto stored = co_await std::move(storing);
  std::optional<std::string> store_error;
  if (std::holds_alternative<pr::StoreTimedOut>(stored)) store_error = "store insert watchdog timed out";
  // A store failure brings its own words for the user, while a timeout only sets the error
  // reported below.
  if (const auto* f = std::get_if<pr::StoreFailed>(&stored)) {
    store_error = f->reason;
    tell_history_not_saved(app, trace_id, f->in_words);
  }
  if (store_error) {
    report_history_not_saved(trace_id, done.trace, *store_error);
    // The stronger notice needs both failures: if the text was delivered, or the history has it,
    // the user still has a copy.
    if (delivery_failed) {
      post_notice(app, trace_id, "Velto: dictation not saved",
                  "This dictation couldn't be delivered or saved to history, so the text may be lost. Report a bug in "
                  "Settings › About if this keeps happening.",
                  AppPage::DictationHistory, "dictation-not-saved");
    }
  }
  co_return;
}

}  // namespace velto_app_lib::hotkey
