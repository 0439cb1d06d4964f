#include "velto_app_lib/dictation/dictation_run.hpp"

#include <utility>

#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/recording_overlay.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/memory/heap.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/pipeline_runner/finish.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace tr = velto_core::trace;

velto_base::async::Task<void> run_owned(std::unique_ptr<DictationRun> run) {
  auto running = run->run();
  (void)co_await std::move(running);
  // The recording and the run's buffers are freed now; their pages go back to the system
  // rather than wait in the allocator for the next dictation.
  run.reset();
  velto_base::memory::release_free_memory("dictation");
  velto_base::memory::release_clean_file_pages();
}

}  // namespace

DictationRun::DictationRun(std::shared_ptr<DictationServices> services, DictationRunInput input)
    : s_(std::move(services)), in_(std::move(input)) {}

void DictationRun::start(std::shared_ptr<DictationServices> services, DictationRunInput input) {
  auto* runtime = services->runtime;
  runtime->detach(run_owned(std::make_unique<DictationRun>(std::move(services), std::move(input))));
}

pr::RunHeader DictationRun::header() const {
  pr::RunHeader h;
  h.trace_id = in_.trace_id;
  h.build = s_->build;
  h.hotkey_ms = in_.start_latency_ms;
  h.input_device = in_.clip.device_name;
  h.started = in_.spawned_at;
  h.asr_strategy = in_.engine == EngineKind::Streaming ? tr::AsrStrategy::Streaming : tr::AsrStrategy::Segmented;
  h.trigger = in_.hold_owned ? tr::DictationTrigger::Hold : tr::DictationTrigger::Chord;
  h.clock = &s_->clock();
  h.sampler = s_->platform->sampler;
  return h;
}

velto_base::async::Task<DictationRunResult> DictationRun::run() {
  const ReleaseAtEnd release_at_end{*this};
  audio_ms_ = audio_ms_of(in_.clip.report.samples, in_.clip.output_rate);
  run_started_ = s_->clock().monotonic();
  // The runtime drops what a detached task throws: the run catches it at its top.
  std::optional<std::string> escaped;
  try {
    auto recognising = recognise();
    auto outcome = co_await std::move(recognising);
    recognition_timed_out_ = outcome.failure() && outcome.failure()->timed_out;
    if (recognition_timed_out_) notify_recognition_timeout();
    auto finishing = finish(std::move(outcome));
    done_ = co_await std::move(finishing);
    notify_failure();
    if (!done_.delivered_text.empty()) {
      auto delivering = deliver();
      co_await std::move(delivering);
    }
    complete_trace();
    // The user has the text and the overlay's last stage: a press from now on starts the next
    // dictation, while this one's trace and history row are still being kept.
    release_chord();
    auto keeping = keep();
    co_await std::move(keeping);
  } catch (...) {
    escaped = velto_base::thread::panic_payload_text(std::current_exception());
  }
  if (escaped) end_after_escape(*escaped);
  co_return DictationRunResult{std::move(done_), stored_, delivery_failed_};
}

void DictationRun::end_after_escape(const std::string& what) {
  velto_base::logging::error(kTarget, "the dictation run failed unexpectedly; it is recorded as a failed dictation",
                             {{"trace_id", in_.trace_id}, {"stage", step_}, {"error", what}});
  // A row already stored holds all there is to keep.
  if (stored_) return;
  const auto outcome = done_.trace.outcome;
  const bool delivered =
      outcome == tr::DictationOutcome::Pasted || outcome == tr::DictationOutcome::ClipboardFallback;
  if (!delivered) {
    auto failed = pr::fail_before_finish(header(), std::string(step_), "the dictation run failed unexpectedly: " + what,
                                         audio_ms_, in_.clip.output_rate);
    failed.trace.auto_stop = auto_stop_cause(in_.auto_stop);
    done_ = std::move(failed);
  }
  // The text that reached the user is kept with the trace that says so.
  record_failure_trace(*s_, done_, in_.trace_id, "run-failure", nullptr);
  try {
    if (!delivered) {
      s_->observer->notice(in_.trace_id, {"dictation-failure", kDictationFailedTitle, kDictationFailedBody,
                                          AppPage::DictationHistory});
    }
    if (!hide_handled_) {
      hide_handled_ = true;
      s_->observer->final_stage(final_stage_of(done_));
    }
  } catch (...) {
    velto_base::logging::error(kTarget, "a failed dictation could not be told to the user",
                               {{"trace_id", in_.trace_id},
                                {"error", velto_base::thread::panic_payload_text(std::current_exception())}});
  }
}

overlay::DictationStatePayload final_stage_of(const pr::FinishedDictation& done) {
  switch (done.trace.outcome) {
    case tr::DictationOutcome::Pasted: return overlay::DictationStatePayload::at(overlay::DictationStage::Delivered);
    case tr::DictationOutcome::ClipboardFallback: return overlay::DictationStatePayload::at(overlay::DictationStage::OnClipboard);
    case tr::DictationOutcome::Failed: return overlay::DictationStatePayload::failed(!done.raw_text.empty());
    default: return overlay::DictationStatePayload::at(overlay::DictationStage::NoSpeech);
  }
}

void DictationRun::notify_recognition_timeout() {
  // A failure a report already took was told to the user once.
  if (in_.slot->live_failure_taken()) return;
  s_->observer->notice(in_.trace_id, {"fast-path-timeout", "Velto: transcription took too long",
                                      "Your dictation couldn't be transcribed in time and was not delivered. Try "
                                      "again with a shorter recording.",
                                      AppPage::DictationHistory});
}

void DictationRun::notify_failure() {
  const auto& stage = done_.trace.failed_stage;
  if (!stage || recognition_timed_out_) return;
  // A failed cleanup still delivers; a failed delivery is told by the delivery report.
  if (*stage != "normalize" && *stage != "capture" && *stage != "asr") return;
  if (in_.slot->live_failure_peek()) {
    s_->observer->live_failure(in_.trace_id, *in_.slot);
    return;
  }
  s_->observer->notice(in_.trace_id, {"dictation-failure", kDictationFailedTitle, kDictationFailedBody,
                                      *stage == "capture" ? AppPage::SettingsDevices : AppPage::DictationHistory});
}

void DictationRun::release_chord() {
  // Once only: by the run's end the chord may belong to a newer dictation.
  if (std::exchange(chord_released_, true)) return;
  // Counted as keeping before the chord goes, so the dictation never looks over meanwhile.
  if (s_->keeping) s_->keeping->fetch_add(1);
  release_latched(*s_->tracker);
}

void DictationRun::release() {
  release_chord();
  if (s_->keeping) s_->keeping->fetch_sub(1);
  if (hide_handled_) return;
  try {
    s_->observer->final_stage(overlay::DictationStatePayload::idle());
  } catch (...) {
    velto_base::logging::error(kTarget, "the overlay could not be hidden at the end of a dictation",
                               {{"trace_id", in_.trace_id}});
  }
}

}  // namespace velto_app_lib::dictation
