#pragma once
// Shared by the dictation run and the capture finisher that launches it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velto_app_lib/hotkey/dictation_run.hpp"
#include "velto_app_lib/hotkey/run_plan.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_core/pipeline_runner/types.hpp"

namespace velto_core::cleanup {
class CleanupBackend;
}  // namespace velto_core::cleanup
namespace velto_core::normalize {
struct NormalizeOptions;
}

namespace velto_app_lib::hotkey {

struct RunInput {
  std::shared_ptr<DictationServices> s;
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
  std::shared_ptr<velto_core::hotkey::LiveFailureSlot> slot;
  velto_base::clock::MonoTime spawned_at{};
  std::uint64_t start_latency_ms = 0;
  bool hold_owned = false;
  EngineKind engine = EngineKind::Segmented;
  std::optional<velto_base::clock::MonoTime> stop_edge_at;
};

// One dictation from recognition to history.
[[nodiscard]] velto_base::async::Task<void> run_dictation(RunInput in);

// The run's later stages, each in a file of its own.
struct DeliveredRun {
  velto_core::pipeline_runner::FinishedDictation done;
  bool failed = false;
};
// Normalises the transcript and runs the finish stage under the cleanup watchdog; when the
// watchdog fires, the normalised transcript is what the run delivers.
[[nodiscard]] velto_base::async::Task<velto_core::pipeline_runner::FinishedDictation> finish_run(
    const RunInput& in, velto_core::pipeline_runner::RunHeader header,
    velto_core::pipeline_runner::AsrStageOutcome outcome,
    std::shared_ptr<const velto_core::cleanup::CleanupBackend> backend, std::uint64_t audio_ms,
    std::chrono::milliseconds finish_budget);
// Types the text into the focused application under the injection watchdog.
[[nodiscard]] velto_base::async::Task<DeliveredRun> deliver_run(std::shared_ptr<DictationServices> services,
                                                                std::string trace_id,
                                                                velto_core::pipeline_runner::FinishedDictation done);
// The capture's facts, the capture-loss notices and the final overlay stage.
void settle_run_trace(velto_core::pipeline_runner::FinishedDictation& done, const RunInput& in);
// The session cost, the trace sink and the history entry.
[[nodiscard]] velto_base::async::Task<void> keep_run(std::shared_ptr<DictationServices> services, std::string trace_id,
                                                     velto_core::pipeline_runner::FinishedDictation done,
                                                     bool delivery_failed);

// A failure trace without text, given to the sink and stored in the background; `after_store`
// runs once the store stage ended.
void record_failure_trace(DictationServices& s, velto_core::pipeline_runner::FinishedDictation failed,
                          const std::string& trace_id, std::string_view sink_kind, std::function<void()> after_store);

// A capture that failed: its failure trace, the notice and the chord let go.
void finish_failed_capture(DictationServices& s, CaptureJob job, velto_core::pipeline_runner::RunHeader header);

std::optional<velto_core::trace::AutoStopCause> auto_stop_cause(AutoStop a);

// The paste keys of the current settings.
velto_core::config::PasteCombo current_paste_combo(shell::App& app);

}  // namespace velto_app_lib::hotkey
