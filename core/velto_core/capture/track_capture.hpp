#pragma once
// Meeting track capture: the microphone or the system's audio output captured on a thread
// of its own ("velto-track-capture"), its source supervising the stream and the track
// worker, and stopped under a deadline (a thread that does not answer is detached).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/capture/device_choice.hpp"
#include "velto_core/capture/track_worker.hpp"
#include "velto_core/trace/values.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

using trace::MeetingTrack;

struct TrackResolvedDevice {
  std::string entry_key;
  std::optional<std::string> device_name;
  InputTransport transport = InputTransport::Other;
  std::uint8_t rank = 0;
};

struct ResolvedDeviceSlot {
  void store_resolved_track_device(TrackResolvedDevice device);
  std::optional<TrackResolvedDevice> get() const;

 private:
  mutable velto_base::sync::Mutex mu_;
  std::optional<TrackResolvedDevice> value_ VELTO_GUARDED_BY(mu_);
};

struct TrackSelection {
  MeetingTrack track = MeetingTrack::Microphone;
  std::shared_ptr<ResolvedDeviceSlot> resolved = std::make_shared<ResolvedDeviceSlot>();
  std::vector<InputDeviceEntry> order;
};

struct TrackLevelRoute {
  std::optional<LevelSender> level;
  std::uint64_t origin = 0;
  MeetingTrack track = MeetingTrack::Microphone;
};

using TrackResult = std::expected<TrackReport, CaptureError>;

// The source's body, on the capture thread.
[[nodiscard]] TrackResult run_track_source(AudioHost& host, TrackLevelRoute route, TrackSelection selection, Sender<TrackBlock> consumer,
                             Receiver<StopCommand> stop, OverrunCounter overruns, std::shared_ptr<LiveCaptureShared> shared,
                             CaptureFailureNotifier notifier, DeviceLostCallback on_device_lost,
                             const velto_base::clock::Clock& clock);

class TrackCapture {
 public:
  TrackCapture(TrackCapture&&) noexcept = default;
  TrackCapture& operator=(TrackCapture&&) noexcept = default;
  // Releasing without a stop: the source sees its command channel closed and ends alone.
  ~TrackCapture();

  std::shared_ptr<LiveCaptureShared> shared() const { return shared_; }

 private:
  friend std::expected<TrackCapture, CaptureError> open_track_capture(AudioHostPtr, TrackLevelRoute, TrackSelection,
                                                                      Sender<TrackBlock>, DeviceLostCallback,
                                                                      CaptureFailureNotifier, const velto_base::clock::Clock&);
  friend void request_track_stop(TrackCapture&);
  friend TrackResult stop_track_capture(TrackCapture, std::chrono::nanoseconds);
  TrackCapture() = default;

  Sender<StopCommand> stop_;
  Receiver<TrackResult> report_;
  velto_base::thread::Thread thread_;
  std::shared_ptr<LiveCaptureShared> shared_;
};

inline constexpr const char* kTrackCaptureThread = "velto-track-capture";

// The track's instants and stop tail run on `clock`, which outlives the capture's thread.
[[nodiscard]] std::expected<TrackCapture, CaptureError> open_track_capture(AudioHostPtr host, TrackLevelRoute route, TrackSelection selection,
                                                             Sender<TrackBlock> consumer,
                                                             DeviceLostCallback on_device_lost,
                                                             CaptureFailureNotifier notifier,
                                                             const velto_base::clock::Clock& clock = velto_base::clock::real_clock());
// Sends a zero stop tail; does not wait.
void request_track_stop(TrackCapture& capture);
// Only waits (up to `deadline`) for the capture's report.
[[nodiscard]] TrackResult stop_track_capture(TrackCapture capture, std::chrono::nanoseconds deadline);

}  // namespace velto_core::capture
