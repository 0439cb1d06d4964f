#pragma once
// The diagnostics microphone level test: a short-lived monitor thread captures the chosen
// microphone in 100 ms windows and emits each window's peak and RMS level with a verdict, for
// at most two minutes, until it is stopped, a recording starts or the capture fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto_app_lib/records/choices.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_platform/audio/audio_host.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_core::capture {
class ClipCapture;
}

namespace velto_app_lib::level_meter {

inline constexpr std::chrono::milliseconds kWindowLength{100};
inline constexpr std::chrono::seconds kMonitorLimit{120};
inline constexpr double kFloorDbfs = -120.0;
inline constexpr double kSilentAtOrBelowDbfs = -60.0;
inline constexpr double kGoodZoneLowDbfs = -35.0;
inline constexpr double kGoodZoneHighDbfs = 0.0;
inline constexpr const char* kMonitorThread = "velto-diagnostics-level-monitor";
inline constexpr std::string_view kRecordingInProgress =
    "a recording is currently in progress; the mic level monitor cannot start until it finishes";

using LevelState = records::LevelState;

struct WindowLevels {
  double peak_dbfs = kFloorDbfs;
  double rms_dbfs = kFloorDbfs;
  bool is_silent = true;
  LevelState state = LevelState::Silent;  // silent, quiet or good
};

WindowLevels window_levels(std::span<const float> samples);

// Whether speech-level sound came from this device since the monitor started; a device switch
// starts over.
struct HeardTracker {
  bool heard = false;
  std::optional<std::string> last_device;
  void update(const std::optional<std::string>& device, const WindowLevels& levels);
};

// The "diagnostics-level-meter-tick" payload: a window's levels against the good zone.
struct LevelMeterTick {
  double peak_dbfs = kFloorDbfs;
  double rms_dbfs = kFloorDbfs;
  bool is_silent = true;
  LevelState state = LevelState::Silent;
  bool heard = false;
  double zone_low_dbfs = kGoodZoneLowDbfs;
  double zone_high_dbfs = kGoodZoneHighDbfs;
};
LevelMeterTick level_meter_tick(const WindowLevels& levels, bool heard);

// What a monitor tells the pages: each window, a capture failure's sentence, a stop for a
// recording, and its end.
struct MonitorEvents {
  std::function<void(const LevelMeterTick&)> tick;
  std::function<void(const std::string& sentence)> error;
  std::function<void(const std::string& why)> preempted;
  std::function<void()> ended;
};

struct LevelMonitorState {
  velto_base::sync::Mutex thread_lock;
  std::optional<velto_base::thread::Thread> thread VELTO_GUARDED_BY(thread_lock);  // the newest monitor
  velto_base::sync::Mutex flag_lock;
  std::shared_ptr<std::atomic<bool>> running VELTO_GUARDED_BY(flag_lock);  // present while one should run
};

// What one monitor needs.
struct MonitorInputs {
  MonitorEvents events;
  // Captures one window from the microphone the remembered order chooses.
  std::shared_ptr<const velto_core::capture::ClipCapture> source;
  // True while a dictation or meeting recording runs.
  std::function<bool()> recording_active;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// The monitor thread's body. `previous` is joined first, so two monitors never capture at once.
void level_monitor_thread(const std::shared_ptr<LevelMonitorState>& state, const MonitorInputs& in,
                          const std::shared_ptr<std::atomic<bool>>& running,
                          std::optional<velto_base::thread::Thread> previous);

// The start command: nothing while a monitor is registered; refused while a recording runs.
[[nodiscard]] std::expected<void, std::string> start_level_monitor(const std::shared_ptr<LevelMonitorState>& state,
                                                                   MonitorInputs inputs);

// Takes the running monitor out of its slot and tells it to stop; whether one was registered.
// Does not wait for the thread.
bool take_level_monitor(LevelMonitorState& state);

// The application's own: its events, its microphone order and its recording flags.
[[nodiscard]] std::expected<void, std::string> start_level_monitor(shell::App& app,
                                                                   std::shared_ptr<velto_platform::audio::AudioHost> host);
bool take_level_monitor(shell::App& app);
// True while a dictation capture or a meeting session runs.
bool recording_in_progress(shell::App& app);
// The monitor's events as the application's pages hear them.
MonitorEvents monitor_events(shell::App& app);

}  // namespace velto_app_lib::level_meter

VELTO_JSON_CODEC(velto_app_lib::level_meter::LevelMeterTick);
