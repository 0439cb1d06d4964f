#pragma once
// From a finished capture to delivered, stored text: the capture finisher decides what becomes
// of each capture, and the dictation run sequences recognition, finish, delivery, trace and
// history under their budgets, reporting through the overlay and notices.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "velto_app_lib/hotkey/engine_kind.hpp"
#include "velto_core/capture/mic_source.hpp"
#include "velto_core/pipeline_runner/live_consumer.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::asr {
class AsrLifecycle;
}
namespace velto_core::history {
class TraceStore;
}
namespace velto_core::hotkey {
struct HoldShared;
struct TrackerRecord;
class LiveFailureSlot;
}
namespace velto_core::llm {
class LlmGateway;
}
namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::hotkey {
struct LocalCleanupService;
}

namespace velto_app_lib::hotkey {

struct DictationPlatform;

enum class AutoStop : std::uint8_t { Silence = 0, NoSignal = 1, None = 2 };

// Cleanup cost in US dollars since launch ("sessionCostUsdSinceLaunch").
struct SessionCost {
  std::mutex lock;
  double usd = 0;  // guarded by lock
};

// The dictation side's shared services, one per process, built by start-up.
struct DictationServices {
  shell::App* app = nullptr;
  std::shared_ptr<DictationPlatform> platform;
  // Owned by the hotkey state, which outlives every task it runs.
  velto_base::async::Runtime* runtime = nullptr;
  std::shared_ptr<velto_core::hotkey::TrackerRecord> tracker;
  std::shared_ptr<velto_core::hotkey::HoldShared> hold;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle;
  velto_core::watchdog::OrphanCounter reap_count;
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  std::function<velto_core::telemetry::SharedTraceSink()> sink;
  std::shared_ptr<std::atomic<bool>> wipe_in_progress;
  std::shared_ptr<LocalCleanupService> local_cleanup;
  std::shared_ptr<velto_core::llm::LlmGateway> llm_gateway;
  std::shared_ptr<SessionCost> session_cost = std::make_shared<SessionCost>();
  std::string build;

  velto_core::watchdog::WatchContext watch() const;
  const velto_base::clock::Clock& clock() const;
};

using velto_core::capture::MicRecording;
using velto_core::pipeline_runner::LiveAsrConsumer;

struct CaptureCompleted {
  MicRecording clip;
};
struct CaptureEndedEarly {
  std::string message;
  MicRecording clip;
};
struct CaptureFailed {
  std::string text;
};
struct CaptureFailedWithAudio {
  std::string text;
  std::uint64_t samples = 0;
  std::uint64_t chunks = 0;
  std::uint32_t rate = 16000;
};
struct CaptureCancelled {
  MicRecording clip;
};
using CaptureEnd = std::variant<CaptureCompleted, CaptureEndedEarly, CaptureFailed, CaptureFailedWithAudio, CaptureCancelled>;

// The input device name a capture end carries (none for the failed ends).
std::optional<std::string> capture_end_device(const CaptureEnd& end);

struct CaptureJob {
  std::string trace_id;
  std::string model_id;
  std::optional<std::string> input_device;
  CaptureEnd outcome;
  std::optional<LiveAsrConsumer> consumer;
  std::shared_ptr<velto_core::hotkey::LiveFailureSlot> slot;
  std::uint64_t start_latency_ms = 0;
  bool markdown_start = false;
  bool hold_owned = false;
  bool provisional_discard = false;
  EngineKind engine = EngineKind::Segmented;
  AutoStop auto_stop = AutoStop::None;
  // When the key edge that stopped the capture reached the driver.
  std::optional<velto_base::clock::MonoTime> stop_edge_at;
};

// Moves the consumer out of its slot, leaving the slot empty.
std::optional<LiveAsrConsumer> take_consumer_from(std::optional<LiveAsrConsumer>& slot);

// Hands the consumer to a blocking-pool job that joins it and throws its result away, counted
// in `reap_count` while it runs; returns at once.
void reap_stream_consumer(DictationServices& s, LiveAsrConsumer consumer);

void finish_capture(std::shared_ptr<DictationServices> s, CaptureJob job);

// The history failure report: one ERROR line with the error's paths redacted.
void report_history_not_saved(std::string_view trace_id, const velto_core::trace::DictationTrace& trace,
                              std::string_view error);

}  // namespace velto_app_lib::hotkey
