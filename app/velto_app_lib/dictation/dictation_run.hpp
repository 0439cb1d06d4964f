#pragma once
// One dictation after its capture, from recognition to the history row. `DictationRun`
// sequences the pipeline's stages under their budgets and watchdogs (recognition, finish with
// cleanup, delivery, the trace and the history row), tells the overlay and the user through its
// observer, and keeps the trace. The capture finisher starts one per capture that ended with
// audio; tests and benchmarks run the same object over fakes of its services.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/capture_finish.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/dictation/run_plan.hpp"
#include "velto_base/async/task.hpp"
#include "velto_core/pipeline_runner/stage_handoff.hpp"
#include "velto_core/pipeline_runner/store_outcome.hpp"

namespace velto_core::normalize {
struct NormalizeOptions;
}

namespace velto_app_lib::dictation {

// A notice of the run: its id, texts and the page a click opens.
struct RunNotice {
  std::string_view id;
  std::string_view title;
  std::string_view body;
  std::optional<AppPage> page;
};

// What a run tells the rest of the program. The program's observer drives the overlay window
// and the desktop's notices; a test's records what it was told.
class DictationRunObserver {
 public:
  virtual ~DictationRunObserver() = default;
  // The overlay shows a stage of the run (cleaning).
  virtual void show_stage(const overlay::DictationStatePayload& payload) = 0;
  // The overlay's last stage, hidden after its delay.
  virtual void final_stage(const overlay::DictationStatePayload& payload) = 0;
  virtual void notice(std::string_view trace_id, const RunNotice& notice) = 0;
  // After every delivery.
  virtual void delivered(std::string_view trace_id, const DeliveryOutcome& outcome) = 0;
  // The history stored the dictation's row.
  virtual void history_kept(std::string_view trace_id) = 0;
  // The history could not keep the dictation, for the reason `in_words`.
  virtual void history_not_saved(std::string_view trace_id, std::string_view in_words) = 0;
  // Takes the live failure recorded for the dictation from `slot` and reports it, once.
  virtual void live_failure(std::string_view trace_id, velto_core::dictation::LiveFailureSlot& slot) = 0;
};

// The program's observer: the overlay window and the notices of `app`.
std::shared_ptr<DictationRunObserver> shell_run_observer(shell::App& app);

// Everything a run is given when its capture ended.
struct DictationRunInput {
  std::string model_id;
  std::string trace_id;
  CleanupSettingsSnapshot cleanup;
  velto_core::config::CleanupMode cleanup_mode = velto_core::config::CleanupMode::Off;
  bool markdown_enabled = false;
  bool markdown_requested = false;
  std::shared_ptr<const velto_core::normalize::NormalizeOptions> normalize;
  MicRecording clip;
  bool device_lost = false;
  AutoStop auto_stop = AutoStop::None;
  std::optional<LiveAsrConsumer> consumer;
  std::shared_ptr<velto_core::dictation::LiveFailureSlot> slot;
  // When the capture finisher started the run: the dictation's end-to-end time counts from it.
  velto_base::clock::MonoTime spawned_at{};
  std::uint64_t start_latency_ms = 0;
  bool hold_owned = false;
  EngineKind engine = EngineKind::Segmented;
};

// How a run ended, for the caller that waits for it.
struct DictationRunResult {
  velto_core::pipeline_runner::FinishedDictation finished;
  // None when the run ended before its store stage.
  std::optional<velto_core::pipeline_runner::StoreStageOutcome> stored;
  bool delivery_failed = false;
};

class DictationRun {
 public:
  DictationRun(std::shared_ptr<DictationServices> services, DictationRunInput input);
  DictationRun(const DictationRun&) = delete;
  DictationRun& operator=(const DictationRun&) = delete;

  // The whole run, once. When it ends, however it ends, a latched chord goes back to idle and,
  // unless the run showed its own last stage, the overlay hides. An exception that escapes a
  // step ends the dictation as a failed one: logged, traced, stored and told to the user.
  [[nodiscard]] velto_base::async::Task<DictationRunResult> run();

  // Starts a run on the services' runtime that nobody waits for; the task owns it.
  static void start(std::shared_ptr<DictationServices> services, DictationRunInput input);

 private:
  velto_core::pipeline_runner::RunHeader header() const;
  // The live consumer's transcript under the recognition budget, or the failure the slot
  // recorded before it; settled against the run's start.
  [[nodiscard]] velto_base::async::Task<velto_core::pipeline_runner::AsrStageOutcome> recognise();
  void notify_recognition_timeout();
  // The cleanup plan of the route, then normalisation and cleanup under the finish budget;
  // when that budget runs out, the normalised transcript is what the run delivers.
  [[nodiscard]] velto_base::async::Task<velto_core::pipeline_runner::FinishedDictation> finish(
      velto_core::pipeline_runner::AsrStageOutcome outcome);
  void notify_failure();
  // Types the text into the focused application under the injection watchdog.
  [[nodiscard]] velto_base::async::Task<void> deliver();
  // The capture's facts, the capture-loss notices and the overlay's last stage.
  void complete_trace();
  // The session cost, the trace sink and the history row.
  [[nodiscard]] velto_base::async::Task<void> keep();
  // Lets the next press start a dictation.
  void release_chord();
  void release();
  // Lets the chord and the overlay go when the run's frame goes, however it goes (a run the
  // runtime drops at shutdown too). A class member: g++ keeps no local type in a coroutine frame.
  struct ReleaseAtEnd {
    DictationRun& run;
    ~ReleaseAtEnd() { run.release(); }
  };
  void end_after_escape(const std::string& what);

  std::shared_ptr<DictationServices> s_;
  DictationRunInput in_;
  velto_base::clock::MonoTime run_started_{};
  std::uint64_t audio_ms_ = 0;
  std::optional<std::string> capture_failure_;
  bool recognition_timed_out_ = false;
  velto_core::pipeline_runner::FinishedDictation done_;
  bool delivery_failed_ = false;
  bool chord_released_ = false;
  std::optional<velto_core::pipeline_runner::StoreStageOutcome> stored_;
  bool hide_handled_ = false;
  // The stage a failure that escapes the run is recorded in.
  std::string_view step_ = "asr";
};

// The overlay's last stage for a finished dictation.
overlay::DictationStatePayload final_stage_of(const velto_core::pipeline_runner::FinishedDictation& done);

}  // namespace velto_app_lib::dictation
