/*
 * Completes a dictation's trace and keeps it in the sink and the history. On the normal path run()
 * calls complete_trace() before keep(), because keep() records and stores done_.trace as it then
 * stands. keep() waits for the store and remembers its outcome in stored_, while
 * record_failure_trace() serves a run that broke off and leaves the store to a detached task. On
 * both paths an exception from the sink is logged and goes no further, so the history row is still
 * attempted.
 */
#include <cmath>

#include <fmt/format.h>

#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/pipeline_runner/denoise_levels.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace tr = velto_core::trace;
using velto_base::async::Task;
using namespace std::chrono_literals;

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
  // Without denoising, f.denoise is left unset, so the trace can tell a stage that did not run
  // from one that took 0 ms.
  if (r.report.levels.denoised) {
    pr::DenoiseFigures d;
    d.base_ms = r.report.levels.levels_ms;
    // The floors are kept as a pair or not at all: with -60 before and nothing after,
    // noise_floors_dbfs stays unset while base_ms is still recorded.
    if (r.report.levels.floor_before_dbfs && r.report.levels.floor_after_dbfs) {
      d.noise_floors_dbfs = std::pair{*r.report.levels.floor_before_dbfs, *r.report.levels.floor_after_dbfs};
    }
    f.denoise = d;
  }
  return f;
}

// Digital silence has a level of minus infinity in decibels. That, like NaN, becomes an absent
// value, while -23.5 passes through as a float.
std::optional<float> finite_level(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

// A failure trace, given to the sink and stored in the background.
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
  // Built before detaching, so the task owns its entry and needs nothing from the caller's
  // arguments once this function returns.
  auto entry = velto_core::history::history_entry_new(*s.trace_store, failed.trace, failed.raw_text, failed.delivered_text);
  auto store = s.trace_store;
  auto counter = s.reap_count;
  auto ctx = s.watch();
  // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
  // coroutine frame, whereas captures would live in the temporary closure, which is gone at the
  // end of this statement while the task may still be suspended.
  s.runtime->detach([](velto_core::watchdog::WatchContext c, velto_core::history::HistoryEntry e, std::string id,
                       std::shared_ptr<velto_core::history::TraceStore> st, velto_core::watchdog::OrphanCounter n,
                       std::function<void()> after) -> Task<void> {
    auto storing = pr::run_store_stage(c, std::move(e), 5s, id, st, n);
    (void)co_await std::move(storing);
    // Runs after the store stage whatever outcome it returned, a timeout included. An empty
    // function, such as the nullptr from end_after_escape(), is skipped.
    if (after) after();
  }(ctx, std::move(entry), trace_id, store, counter, std::move(after_store)));
}

void DictationRun::complete_trace() {
  auto& observer = *s_->observer;
  auto& audio = done_.trace.audio;
  audio.rms_dbfs = finite_level(in_.clip.report.rms_dbfs);
  audio.peak_dbfs = finite_level(in_.clip.report.peak_dbfs);
  audio.device_lost = in_.device_lost;
  audio.device_pinned = in_.clip.device_pinned;
  audio.device_rebound_by_name = in_.clip.device_rebound_by_name;
  audio.device_fell_back = in_.clip.device_fell_back;
  audio.input_rank = in_.clip.input_rank;
  audio.input_transport = in_.clip.input_transport;
  // The figures carry denoise_flush_lost, which the loss test below reads from the trace, so they
  // have to be applied before it.
  done_.trace = pr::apply_capture_levels(std::move(done_.trace), figures_of(in_.clip));
  done_.trace.auto_stop = auto_stop_cause(in_.auto_stop);
  // Audio that was lost on the way is told, unless the dictation failed anyway.
  const auto outcome_kind = done_.trace.outcome;
  if (outcome_kind != tr::DictationOutcome::Failed &&
      (in_.auto_stop == AutoStop::NoSignal || done_.trace.audio.device_lost || done_.trace.audio.denoise_flush_lost)) {
    // Tells a recording with nothing in it from one cut short: NoSignal with 0 ms points the user
    // to the device settings, while NoSignal after 3000 ms takes the partial-loss notice below.
    if (in_.auto_stop == AutoStop::NoSignal && done_.trace.audio.duration_ms == 0) {
      observer.notice(in_.trace_id, {"partial-capture-loss", "Velto: no audio",
                                     "No audio reached Velto, so there was nothing to deliver.",
                                     AppPage::SettingsDevices});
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
      observer.notice(in_.trace_id, {"partial-capture-loss", "Velto: partial recording", body, AppPage::DictationHistory});
    }
  }
  observer.final_stage(final_stage_of(done_));
  // Set only once final_stage() has returned. If that call throws, the flag stays false, and
  // end_after_escape() or release() still gives the overlay a last stage.
  hide_handled_ = true;
}

velto_base::async::Task<void> DictationRun::keep() {
  // From here an escaping exception is logged under this stage by end_after_escape().
  step_ = "store";
  auto& s = *s_;
  {
    // run() has already released the chord, so a newer dictation may be adding its own cost to the
    // shared sum. The block ends the lock before the co_await below, so it is not held while the
    // store is awaited.
    velto_base::sync::LockGuard lock(s.session_cost->lock);
    s.session_cost->usd += done_.trace.cost.total_cost_usd;
  }
  if (auto sink = s.sink()) {
    try {
      sink->record_dictation(done_.trace);
    } catch (...) {
      velto_base::logging::error(kTarget, "the trace sink panicked while recording a dictation trace; recovered and continuing",
                                 {{"trace_id", in_.trace_id}, {"panic", "non-string panic payload"}});
    }
  }
  auto entry = velto_core::history::history_entry_new(*s.trace_store, done_.trace, done_.raw_text, done_.delivered_text);
  auto storing = pr::run_store_stage(s.watch(), std::move(entry), 5s, in_.trace_id, s.trace_store, s.reap_count);
  // Set for a failed or timed-out store too. From then on end_after_escape() returns early, so an
  // exception from the observer calls below does not record or store the dictation a second time.
  stored_ = co_await std::move(storing);
  if (std::holds_alternative<pr::StoreStored>(*stored_)) s.observer->history_kept(in_.trace_id);
  std::optional<std::string> store_error;
  if (std::holds_alternative<pr::StoreTimedOut>(*stored_)) store_error = "store insert watchdog timed out";
  if (const auto* f = std::get_if<pr::StoreFailed>(&*stored_)) {
    store_error = f->reason;
    s.observer->history_not_saved(in_.trace_id, f->in_words);
  }
  if (!store_error) co_return;
  report_history_not_saved(in_.trace_id, done_.trace, *store_error);
  // A delivered text reached the user; one that was neither delivered nor kept may be lost.
  if (delivery_failed_) {
    s.observer->notice(in_.trace_id, {"dictation-not-saved", "Velto: dictation not saved",
                                      "This dictation couldn't be delivered or saved to history, so the text may be "
                                      "lost. Report a bug in Settings › About if this keeps happening.",
                                      AppPage::DictationHistory});
  }
}

}  // namespace velto_app_lib::dictation
