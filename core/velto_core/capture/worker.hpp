#pragma once
// The audio worker of a microphone recording ("velto-audio-worker"): drains the capture
// ring through the denoise chain and offers every 16 kHz block to each capture tap without
// ever blocking, with silence, level readings and overrun accounting on the way.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/realtime.hpp"
#include "velto_core/capture/silence.hpp"
#include "velto_core/capture/worker_thread.hpp"

namespace velto_core::capture {

struct WorkerTiming {
  std::optional<std::uint64_t> first_chunk_ms;
  std::optional<std::uint64_t> last_chunk_ms;
  std::uint64_t chunks = 0;
  std::uint64_t device_samples = 0;
};

struct WorkerReport {
  std::optional<WorkerTiming> timing;
  std::optional<std::vector<float>> recording;
  ChainLevels levels;
  double peak_dbfs = -120.0;
  double rms_dbfs = -120.0;
  bool no_signal = true;
  std::uint64_t samples = 0;
  std::uint64_t ring_overruns = 0;
  float ring_wait_ms = 0, downmix_ms = 0, high_pass_ms = 0, resample_ms = 0, denoise_ms = 0, fan_out_ms = 0;
};

struct AudioWorker {
  std::optional<SustainedSilenceDetector> silence;
  bool timing_enabled = false;
  std::optional<LevelSender> level;
  DenoiseChain chain;
  std::vector<CaptureTap> taps;
  bool keep_recording = false;
  RingConsumer ring;
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();
  std::shared_ptr<LiveCaptureShared> shared;
  std::optional<CaptureFailureNotifier> notifier;
  InFlightGuard guard;
  std::uint16_t channels = 1;
  // What the recording's instants (first and last buffer, level throttle) are read on.
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// The thread's whole body; it drains what is left and ends once `stop` is asked for.
WorkerReport run_audio_worker(AudioWorker worker, std::stop_token stop);

using AudioWorkerThread = WorkerThread<WorkerReport>;

inline constexpr const char* kAudioWorkerThread = "velto-audio-worker";

[[nodiscard]] std::expected<AudioWorkerThread, std::string> spawn_audio_worker(AudioWorker worker);
// Asks for a stop, wakes the worker, waits for it without a time limit.
[[nodiscard]] std::expected<WorkerReport, CaptureError> join_audio_worker(AudioWorkerThread& worker);

}  // namespace velto_core::capture
