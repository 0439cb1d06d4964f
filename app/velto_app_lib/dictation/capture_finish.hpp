#pragma once
// What becomes of a capture once it ended: the capture finisher starts a dictation run for a
// capture with audio, records a failed capture and drops a cancelled one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_app_lib/dictation/engine_kind.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/capture/mic_source.hpp"
#include "velto_core/pipeline_runner/live_consumer.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::dictation {
class LiveFailureSlot;
}
namespace velto_core::pipeline_runner {
struct FinishedDictation;
struct RunHeader;
}

namespace velto_app_lib::dictation {

struct DictationServices;

enum class AutoStop : std::uint8_t { Silence = 0, NoSignal = 1, None = 2 };

std::optional<velto_core::trace::AutoStopCause> auto_stop_cause(AutoStop a);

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
  std::shared_ptr<velto_core::dictation::LiveFailureSlot> slot;
  std::uint64_t start_latency_ms = 0;
  bool markdown_start = false;
  bool hold_owned = false;
  bool provisional_discard = false;
  EngineKind engine = EngineKind::Segmented;
  AutoStop auto_stop = AutoStop::None;
};

// The dictation's recogniser on the capture's audio: the segmentation consumer for a segmented
// engine, the live streaming feed for a streaming one (which claims the engine's residency). A
// consumer that cannot start says so to `on_failure` and stands as an unavailable one.
std::optional<LiveAsrConsumer> spawn_live_consumer(DictationServices& s, EngineKind engine,
                                                   velto_base::thread::Receiver<std::vector<float>> tap,
                                                   velto_base::thread::DropCounter drops, const std::string& model_id,
                                                   const std::string& trace_id, std::function<void(std::string)> on_failure);

// Moves the consumer out of its slot, leaving the slot empty.
std::optional<LiveAsrConsumer> take_consumer_from(std::optional<LiveAsrConsumer>& slot);

// Hands the consumer to a blocking-pool job that joins it and throws its result away, counted
// in `reap_count` while it runs; returns at once.
void reap_stream_consumer(DictationServices& s, LiveAsrConsumer consumer);

// Called once per ended capture; never waits for the dictation.
void finish_capture(std::shared_ptr<DictationServices> s, CaptureJob job);

// A capture that failed: its failure trace, the notice and the chord let go.
void finish_failed_capture(DictationServices& s, CaptureJob job, velto_core::pipeline_runner::RunHeader header);

// A failure trace with its texts (none when nothing was recognised), given to the sink and
// stored in the background; `after_store` runs once the store stage ended.
void record_failure_trace(DictationServices& s, velto_core::pipeline_runner::FinishedDictation failed,
                          const std::string& trace_id, std::string_view sink_kind, std::function<void()> after_store);

}  // namespace velto_app_lib::dictation
