#pragma once
// The body of a microphone recording: builds the ring, chain, silence detector, audio
// worker and input stream; supervises until the stop command or a reason to end early;
// takes everything down in a fixed order and returns the recording's figures.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_core/capture/open_device.hpp"
#include "velto_core/capture/stream.hpp"
#include "velto_core/capture/worker.hpp"

namespace velto_core::capture {

// Run mode: live control (a dictation) or a fixed duration (the test clips).
using MicRunMode = std::variant<LiveControl, std::chrono::nanoseconds>;

struct LoopbackTestRecord {
  std::optional<std::string> loopback_selection;
  std::optional<std::string> requested_device_name;
  std::optional<std::string> device_name;
  std::optional<WorkerTiming> timing;
};

struct MicRecording {
  StreamSlotValue stream_error;
  WorkerReport report;
  std::optional<std::string> device_name;
  std::optional<std::uint8_t> input_rank;
  bool device_pinned = false;
  bool device_rebound_by_name = false;
  bool device_fell_back = false;
  std::optional<InputTransport> input_transport;
  std::uint32_t output_rate = kOutputRate;
  std::uint32_t ring_overruns = 0;
  std::optional<std::chrono::nanoseconds> capture_open;
  std::optional<LoopbackTestRecord> test;
};

// With a notifier the text goes to it and `on_lost` is released uncalled; without one,
// `on_lost` is called and the text dropped.
void report_capture_failure(const std::optional<CaptureFailureNotifier>& notifier, DeviceLostCallback& on_lost,
                            std::string text);

[[nodiscard]] std::expected<MicRecording, CaptureError> run_mic_source(AudioHost& host, MicRunMode mode, std::optional<LevelSender> level,
                                                         std::vector<CaptureTap> taps, OverrunCounter overruns,
                                                         std::shared_ptr<LiveCaptureShared> shared, OpenedInput input,
                                                         DeviceLostCallback on_device_lost);

// Watches a running recording every 50 ms until a stop command (and its tail), a closed
// command channel, or a failure or device loss ends it. Failures go to the notifier and
// release `on_device_lost` uncalled; a device loss calls it.
// The stop tail runs on `clock`.
void supervise_recording(Receiver<StopCommand>& stop, const std::optional<CaptureFailureNotifier>& notifier,
                         const StreamErrorSlot& slot, const std::function<bool()>& worker_ended,
                         const OverrunCounter& overruns, DeviceLostCallback& on_device_lost,
                         const velto_base::clock::Clock& clock);

// The first-buffer event of a capture thread.
void log_first_buffer_event(const LiveCaptureShared& shared, MonoTime thread_start, bool succeeded);

}  // namespace velto_core::capture
