#pragma once
// The track worker of a meeting track ("velto-track-worker"): turns the device's chunks into
// one gap-free 16 kHz timeline of blocks for the meeting fan-out, filling missing device
// audio with silence recorded as gaps, and running the chain in transform intervals.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/realtime.hpp"
#include "velto_core/capture/track_block.hpp"
#include "velto_core/capture/worker_thread.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

struct TrackWorkerEnd {
  bool failed = false;
  std::string text;             // failed: the first transform failure
  bool consumer_closed = false; // finished
};

struct TrackReport {
  std::optional<std::uint64_t> thread_cpu_ms;
  std::vector<SpoolGap> gaps;
  TrackWorkerEnd end;
  std::uint64_t end_position = 0;
  std::uint64_t ring_overruns = 0;
  double high_pass_ms = 0, resample_ms = 0, denoise_ms = 0;
  std::uint64_t audio_samples = 0;
};

// The audio host's count of samples captured for the track's stream (delivered or still on
// their way), read by the worker to tell audio that is late from audio that is missing.
// Attached once the stream is built and detached before it is released.
class StreamPosition {
 public:
  void attach(std::function<std::optional<std::uint64_t>()> read);
  void detach();
  // Absent while detached or when the host cannot tell.
  std::optional<std::uint64_t> read() const;

 private:
  mutable velto_base::sync::Mutex mu_;
  std::function<std::optional<std::uint64_t>()> read_ VELTO_GUARDED_BY(mu_);
};

struct TrackWorkerState {
  Sender<TrackBlock> consumer;
  std::optional<LevelSender> level;
  DenoiseChain chain;  // already reset to the origin when it is not 0
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  RingConsumer ring;
  std::shared_ptr<LiveCaptureShared> shared;
  OverrunCounter overruns;
  std::uint64_t origin = 0;
  // Without a position only the audio that arrived counts, so a stall reads as missing audio.
  std::shared_ptr<StreamPosition> position;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();
};

inline constexpr const char* kTrackWorkerThread = "velto-track-worker";

TrackReport run_track_worker(TrackWorkerState state, std::stop_token stop);

using TrackWorkerThread = WorkerThread<TrackReport>;

[[nodiscard]] std::expected<TrackWorkerThread, std::string> spawn_track_worker(TrackWorkerState state);
[[nodiscard]] std::expected<TrackReport, CaptureError> join_track_worker(TrackWorkerThread& worker);

}  // namespace velto_core::capture
