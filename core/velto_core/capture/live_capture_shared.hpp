#pragma once
// What a recording's threads share: its instants and running figures, the ring overrun
// count, the stop command, the device-lost callback, the one-shot failure notifier and the
// run mode of a live microphone recording.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

using MonoTime = std::chrono::steady_clock::time_point;

struct LiveCaptureShared {
  explicit LiveCaptureShared(MonoTime started) : started_at(started) {}

  const MonoTime started_at;
  std::atomic<std::uint64_t> delivered_samples{0};
  std::atomic<std::uint64_t> last_buffer_ms{0};
  std::atomic<bool> sustained_silence{false};
  // The worker's rounds, each draining the ring (and, on a meeting track, looking at the
  // stream after it); whoever needs the worker to have caught up waits for this to move on.
  std::atomic<std::uint64_t> polls{0};

  // Set once; the first call wins. Release/acquire orders it before any reader that sees it.
  bool set_first_buffer_at(MonoTime at);
  std::optional<MonoTime> first_buffer_at() const;
  bool audio_started() const { return first_buffer_at().has_value(); }

 private:
  std::atomic<std::int64_t> first_buffer_ns_{0};  // 0: empty
};

using OverrunCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using velto_base::thread::DropCounter;
using velto_base::thread::make_channel;
using velto_base::thread::Receiver;
using velto_base::thread::recv_within;
using velto_base::thread::RecvStatus;
using velto_base::thread::Sender;
using velto_base::thread::TrySend;
inline std::shared_ptr<std::atomic<std::uint64_t>> new_counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// The single stop message: keep recording for `tail`, then stop.
struct StopCommand {
  std::chrono::nanoseconds tail{0};
};

// A one-shot callback; released uncalled on every path that does not end in a device loss.
class DeviceLostCallback {
 public:
  DeviceLostCallback() = default;
  explicit DeviceLostCallback(std::function<void()> f) : f_(std::move(f)) {}
  explicit operator bool() const { return static_cast<bool>(f_); }
  void operator()() {
    auto f = std::move(f_);
    f_ = nullptr;
    if (f) f();
  }
  void release() { f_ = nullptr; }

 private:
  std::function<void()> f_;
};

// The owner's one-shot failure report. Copies share one state.
class CaptureFailureNotifier {
 public:
  CaptureFailureNotifier();
  CaptureFailureNotifier(std::function<void(std::string)> callback, DropCounter required_tap_drops = nullptr);

  // Sets `failed`; the first text reaches the callback (called outside the lock), later ones are dropped.
  void notify_capture_failure(std::string text) const;
  bool failed() const;
  const DropCounter& required_tap_drops() const { return state_->required; }

 private:
  struct State {
    std::atomic<bool> failed{false};
    velto_base::sync::Mutex mu;
    std::function<void(std::string)> callback VELTO_GUARDED_BY(mu);
    DropCounter required;
  };
  std::shared_ptr<State> state_;
};

// A share of the capture-in-flight claim; the claim ends when the last share goes.
using InFlightGuard = std::shared_ptr<void>;

struct LiveControl {
  Receiver<StopCommand> stop;
  CaptureFailureNotifier notifier;
  InFlightGuard guard;
  // What the stop tail is measured on.
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// A consumer's hand-off: 16 kHz mono blocks, offered without blocking, and a counter of
// blocks this consumer did not get (ring overruns included).
struct CaptureTap {
  Sender<std::vector<float>> blocks;
  DropCounter drops = new_counter();
};

// One level reading of a live display.
struct LevelReading {
  double peak_dbfs = -120.0;
  double rms_dbfs = -120.0;
  bool silent = true;
};
using LevelSender = Sender<LevelReading>;

// Milliseconds from `from` to `to`, 0 when `to` lies before `from`.
std::uint64_t ms_between(MonoTime from, MonoTime to);
// (seconds + nanoseconds / 10^9) × 1000 of the time since `t0`.
double elapsed_ms_f(MonoTime t0);

}  // namespace velto_core::capture
