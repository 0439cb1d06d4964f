/*
 * Measures short microphone windows and reports their levels to the pages until the monitor is
 * stopped, reaches its time limit, gives way to a recording or fails to capture. Starting
 * registers a shared flag and spawns a thread, which joins its predecessor and then loops over
 * capture, measurement and tick. Stopping empties the slot and clears the flag, and the thread
 * notices between windows. The flag and the thread handle have separate locks that are never held
 * together, and the join happens under neither.
 */
#include "velto_app_lib/level_meter/level_meter.hpp"

#include <algorithm>
#include <cmath>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/clip.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::level_meter {

// Computes peak and RMS in dBFS, where a full-scale sample of 1.0 is 0 dB and 0.5 is about -6 dB.
// Both values start at the floor and are replaced only by a usable result, so an empty window
// comes out silent at the floor.
WindowLevels window_levels(std::span<const float> samples) {
  float peak = 0.0f;
  double sum_squares = 0.0;
  bool all_zero = true;
  for (const float x : samples) {
    const float a = std::fabs(x);
    if (a > peak) peak = a;  // a NaN never wins
    sum_squares += static_cast<double>(x) * static_cast<double>(x);
    if (!(x == 0.0f)) all_zero = false;  // a NaN is not zero
  }
  WindowLevels w;
  // The guard keeps zero away from the logarithm, which would give minus infinity. Very small
  // peaks are raised to the floor.
  if (peak > 0.0f) w.peak_dbfs = std::max(20.0 * std::log10(static_cast<double>(peak)), kFloorDbfs);
  if (!samples.empty()) {
    const double mean_square = sum_squares / static_cast<double>(samples.size());
    // With a NaN in the sum `rms` is NaN too, and the comparison below is then false, so the floor
    // value stays.
    const double rms = 20.0 * std::log10(std::sqrt(mean_square));
    // An all-zero window and one with a NaN sample both read as the floor.
    if (mean_square != 0.0 && rms >= kFloorDbfs) w.rms_dbfs = rms;
  }
  w.is_silent = w.peak_dbfs <= kSilentAtOrBelowDbfs || all_zero;
  // The verdict follows the peak, not the RMS: a peak of 0.0005 is about -66 dB and silent, 0.01
  // is -40 dB and quiet, 0.1 is -20 dB and good.
  w.state = w.is_silent ? LevelState::Silent : w.peak_dbfs < kGoodZoneLowDbfs ? LevelState::Quiet : LevelState::Good;
  return w;
}

// The reset comes before the level check, so a good window from a new device counts for that
// device at once. A window without a device name changes neither the remembered device nor the
// reset state.
void HeardTracker::update(const std::optional<std::string>& device, const WindowLevels& levels) {
  if (device) {
    if (last_device && *last_device != *device) heard = false;
    last_device = device;
  }
  if (levels.state == LevelState::Good) heard = true;
}

LevelMeterTick level_meter_tick(const WindowLevels& levels, bool heard) {
  return LevelMeterTick{levels.peak_dbfs, levels.rms_dbfs, levels.is_silent, levels.state, heard, kGoodZoneLowDbfs,
                        kGoodZoneHighDbfs};
}

namespace {
// Decides which closing event is sent: Preempted and Ended each have one, while Stopped sends
// nothing because whoever stopped the monitor already knows.
enum class EndReason : std::uint8_t { Stopped, Ended, Preempted };

}  // namespace

void level_monitor_thread(const std::shared_ptr<LevelMonitorState>& state, const MonitorInputs& in,
                          const std::shared_ptr<std::atomic<bool>>& running,
                          std::optional<velto_base::thread::Thread> previous) {
  if (previous && previous->joinable()) {
    // The microphone is the old monitor's until its window ends.
    velto_base::logging::debug("velto_app::level_meter", "the level monitor waits for the previous one to end");
    (void)previous->join();
  }
  // The limit is counted from here, after the join, so waiting for the previous monitor does not
  // shorten this one's time.
  const auto deadline = in.clock->monotonic() + kMonitorLimit;
  HeardTracker heard;
  EndReason reason = EndReason::Ended;
  for (;;) {
    // The stop flag is tested first, so a stop wins over a deadline or a recording that falls into
    // the same moment and the monitor ends without an event.
    if (!running->load()) {
      reason = EndReason::Stopped;
      break;
    }
    if (in.clock->monotonic() >= deadline) {
      reason = EndReason::Ended;
      break;
    }
    if (in.recording_active && in.recording_active()) {
      reason = EndReason::Preempted;
      break;
    }
    auto window = in.source->capture_clip();
    // A stop during the window ends without a word, not with one more reading.
    if (!running->load()) {
      reason = EndReason::Stopped;
      break;
    }
    if (!window) {
      // A capture failure sends two events: the error sentence here and the ended event after the
      // loop.
      if (in.events.error) in.events.error(velto_core::capture::capture_error_to_string(window.error()));
      reason = EndReason::Ended;
      break;
    }
    static const std::vector<float> kNone;
    // A capture without a recording is measured as an empty window, which gives a silent tick
    // instead of an error.
    const auto& samples = window->report.recording ? *window->report.recording : kNone;
    const auto levels = window_levels(samples);
    heard.update(window->device_name, levels);
    if (in.events.tick) in.events.tick(level_meter_tick(levels, heard.heard));
  }
  {
    // The slot is cleared before the closing event goes out, so a page that reacts by starting
    // again is not told that a monitor is already there.
    velto_base::sync::LockGuard lock(state->flag_lock);
    // A newer monitor registered meanwhile keeps its slot.
    if (state->running == running) state->running.reset();
  }
  if (reason == EndReason::Preempted) {
    if (in.events.preempted) in.events.preempted("stopped: a recording started");
  } else if (reason == EndReason::Ended) {
    if (in.events.ended) in.events.ended();
  }
}

std::expected<void, std::string> start_level_monitor(const std::shared_ptr<LevelMonitorState>& state,
                                                     MonitorInputs inputs) {
  std::shared_ptr<std::atomic<bool>> running;
  {
    velto_base::sync::LockGuard lock(state->flag_lock);
    // Starting twice is not an error; the second call succeeds and leaves the registered monitor
    // alone.
    if (state->running) return {};
    if (inputs.recording_active && inputs.recording_active()) return std::unexpected(std::string(kRecordingInProgress));
    running = std::make_shared<std::atomic<bool>>(true);
    // Registration happens under the same lock as the check, so of two simultaneous starts only
    // one goes on to spawn a thread.
    state->running = running;
  }
  std::optional<velto_base::thread::Thread> previous;
  {
    velto_base::sync::LockGuard lock(state->thread_lock);
    previous = std::exchange(state->thread, std::nullopt);
  }
  // The previous thread's handle rides along in a shared cell: the body must own it to join it.
  auto handed = std::make_shared<std::optional<velto_base::thread::Thread>>(std::move(previous));
  auto spawned = velto_base::thread::spawn(kMonitorThread, [state, in = std::move(inputs), running, handed] {
    level_monitor_thread(state, in, running, std::move(*handed));
  });
  if (!spawned) {
    // The handle the body would have joined is let go of; that thread ends on its own.
    if (*handed && (*handed)->joinable()) (*handed)->detach();
    return std::unexpected("failed to start the level monitor thread: " + spawned.error());
  }
  velto_base::sync::LockGuard lock(state->thread_lock);
  if (state->thread && state->thread->joinable()) state->thread->detach();
  state->thread = std::move(*spawned);
  return {};
}

bool take_level_monitor(LevelMonitorState& state) {
  velto_base::sync::LockGuard lock(state.flag_lock);
  // Emptying the slot lets a new monitor start right away, even while the old thread finishes its
  // window; the new thread waits for it. The old thread shares the flag and still sees the false
  // stored below. A second call finds nothing and returns false.
  auto running = std::exchange(state.running, nullptr);
  if (!running) return false;
  running->store(false);
  return true;
}

MonitorEvents monitor_events(shell::App& app) {
  namespace ev = shell::events;
  // The callbacks keep a reference to the application and run on the monitor thread, so the
  // application must outlive that thread.
  return MonitorEvents{
      [&app](const LevelMeterTick& t) { (void)shell::emit(app, ev::kLevelMeterTick, t); },
      [&app](const std::string& sentence) { (void)shell::emit(app, ev::kLevelMeterError, sentence); },
      [&app](const std::string& why) { (void)shell::emit(app, ev::kLevelMeterPreempted, why); },
      [&app] { (void)shell::emit(app, ev::kLevelMeterEnded, {}); },
  };
}

bool recording_in_progress(shell::App& app) {
  return app.process().capture->in_flight.load() != 0 || app.process().meeting_session_active.load() != 0;
}

std::expected<void, std::string> start_level_monitor(shell::App& app, velto_core::capture::AudioHostPtr host) {
  auto state = app.states().level_monitor;
  if (!state) return std::unexpected(std::string("the mic level monitor is not available this session"));
  std::vector<velto_core::config::InputDeviceEntry> order;
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    // The order is copied under the settings lock, so a change made while the monitor runs applies
    // from the next start. Without settings the list stays empty.
    order = settings->config.input_device_order;
  }
  MonitorInputs in;
  in.events = monitor_events(app);
  in.source = std::make_shared<velto_core::capture::MicClipCapture>(std::move(host), std::move(order), kWindowLength);
  // Asked once at the start and again before each window, so a recording that begins later ends
  // the monitor after the current window.
  in.recording_active = [&app] { return recording_in_progress(app); };
  in.clock = &app.clock();
  return start_level_monitor(state, std::move(in));
}

bool take_level_monitor(shell::App& app) {
  auto state = app.states().level_monitor;
  return state && take_level_monitor(*state);
}

}  // namespace velto_app_lib::level_meter

namespace velto_app_lib::level_meter {
namespace {
namespace json = velto_base::json;
// These names are what the pages read, so renaming one here breaks them even though the C++ field
// stays the same.
constexpr auto kLevelMeterTick = json::Fields{
    json::req("peakDbfs", &LevelMeterTick::peak_dbfs),
    json::req("rmsDbfs", &LevelMeterTick::rms_dbfs),
    json::req("isSilent", &LevelMeterTick::is_silent),
    json::req<records::ChoiceCodec<LevelState>>("state", &LevelMeterTick::state),
    json::req("heard", &LevelMeterTick::heard),
    json::req("zoneLowDbfs", &LevelMeterTick::zone_low_dbfs),
    json::req("zoneHighDbfs", &LevelMeterTick::zone_high_dbfs),
};
}  // namespace
}  // namespace velto_app_lib::level_meter

VELTO_JSON_RECORD(velto_app_lib::level_meter::LevelMeterTick, "struct LevelMeterTick",
                  velto_app_lib::level_meter::kLevelMeterTick)
