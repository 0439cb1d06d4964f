#pragma once
// Live dictation capture: one microphone recording at a time, on its own thread
// ("velto-capture-live"), delivering its audio to the dictation's consumers while the key
// is held, and stopped within a bounded time (a thread that does not answer is detached).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_core/capture/activity.hpp"
#include "velto_core/capture/mic_source.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_core::capture {

struct LiveCaptureEnd {
  enum class Kind : std::uint8_t { Recorded, EndedByDeviceLoss };
  Kind kind = Kind::Recorded;
  std::string loss_text;  // EndedByDeviceLoss
  MicRecording recording;
};
using LiveCaptureResult = std::expected<LiveCaptureEnd, CaptureError>;

class LiveCapture {
 public:
  LiveCapture(LiveCapture&&) noexcept = default;
  LiveCapture& operator=(LiveCapture&&) noexcept = default;
  ~LiveCapture();

  std::shared_ptr<LiveCaptureShared> shared() const { return shared_; }
  OverrunCounter ring_overrun_counter() const { return overruns_; }

 private:
  friend std::expected<LiveCapture, CaptureError> start_live_capture(std::shared_ptr<CaptureActivity>, AudioHostPtr,
                                                                     std::optional<LevelSender>,
                                                                     std::vector<CaptureTap>,
                                                                     std::vector<InputDeviceEntry>, DeviceLostCallback,
                                                                     CaptureFailureNotifier,
                                                                     const velto_base::clock::Clock&);
  friend LiveCaptureResult stop_live_capture(LiveCapture, std::uint32_t, std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>);
  LiveCapture() = default;

  Sender<StopCommand> stop_;
  Receiver<LiveCaptureResult> outcome_;
  velto_base::thread::Thread thread_;
  std::shared_ptr<LiveCaptureShared> shared_;
  OverrunCounter overruns_;
  std::shared_ptr<CaptureActivity> activity_;
};

inline constexpr const char* kLiveCaptureThread = "velto-capture-live";

// Refused while `activity` has a capture in flight; holds it in flight until its thread ends.
[[nodiscard]] std::expected<LiveCapture, CaptureError> start_live_capture(std::shared_ptr<CaptureActivity> activity,
                                                            AudioHostPtr host, std::optional<LevelSender> level,
                                                            std::vector<CaptureTap> taps,
                                                            std::vector<InputDeviceEntry> order,
                                                            DeviceLostCallback on_device_lost,
                                                            CaptureFailureNotifier notifier,
                                                            const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

// `deadlines`: the first when no audio has started, the second when it has. A capture that misses
// its deadline is let go and marks its activity.
[[nodiscard]] LiveCaptureResult stop_live_capture(LiveCapture capture, std::uint32_t stop_tail_ns,
                                    std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> deadlines);


}  // namespace velto_core::capture
