/*
 * Gives the monitor tests a controllable source and a record of what was sent. The source counts a
 * capture, blocks while held, then advances the manual clock and returns a clip or an error, all
 * under one mutex. The sink turns each monitor callback into a name and JSON text, appends it
 * under the list's lock and wakes waiting tests.
 */
#include "velto_app_lib/level_meter/level_meter_test_support.hpp"

#include "velto_app_lib/shell/events.hpp"

#include <algorithm>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::level_meter::testing {

using namespace std::chrono_literals;
using velto_core::capture::CaptureError;
using velto_core::capture::Clip;

std::vector<float> window_with_peak(float peak) {
  // Only two samples are not zero, and the negative one has half the size, so the first decides
  // the peak: 0.5 gives 0.5 and -0.25.
  std::vector<float> v(1600, 0.0f);
  v[10] = peak;
  v[20] = -peak / 2;
  return v;
}

std::expected<Clip, CaptureError> ScriptedSource::capture_clip() const {
  velto_base::sync::UniqueLock lock(mu_);
  ++active_;
  max_active_ = std::max(max_active_, active_);
  ++captures_;
  // Announced before the hold, so wait_captures returns once a capture has begun, not once it is
  // finished.
  cv_.notify_all();
  // The wait releases mu_, so an overlapping capture could enter and raise max_active_ above one.
  cv_.wait(lock.native(), [&]() VELTO_REQUIRES(mu_) { return !hold_; });
  --active_;
  clock_.advance(100ms);
  // Runs with mu_ held: a callback that called hold or wait_captures would block on the same
  // mutex.
  if (on_capture_) on_capture_(captures_);
  if (fail_) return std::unexpected(CaptureError::device_error("no usable microphone was found"));
  Clip clip;
  clip.report.recording = window_with_peak(0.5f);
  clip.device_name = "Desk Mic";
  return clip;
}

void ScriptedSource::hold(bool on) {
  velto_base::sync::LockGuard lock(mu_);
  hold_ = on;
  cv_.notify_all();
}

void ScriptedSource::wait_captures(int n) const {
  velto_base::sync::UniqueLock lock(mu_);
  cv_.wait(lock.native(), [&]() VELTO_REQUIRES(mu_) { return captures_ >= n; });
}

int ScriptedSource::max_active() const {
  velto_base::sync::LockGuard lock(mu_);
  return max_active_;
}

void Events::push(std::string_view e, std::string_view p) {
  velto_base::sync::LockGuard lock(mu);
  list.emplace_back(e, p);
  cv.notify_all();
}

MonitorEvents Events::sink() {
  namespace ev = shell::events;
  // Keeps a pointer to this object, so the Events must outlive any monitor that holds the sink.
  auto keep = [this](const auto& event, const auto& payload) {
    push(event.name, velto_base::json::to_text(payload).value_or("unwritable"));
  };
  return MonitorEvents{
      [keep](const LevelMeterTick& t) { keep(ev::kLevelMeterTick, t); },
      [keep](const std::string& s) { keep(ev::kLevelMeterError, s); },
      [keep](const std::string& s) { keep(ev::kLevelMeterPreempted, s); },
      [keep] { keep(ev::kLevelMeterEnded, shell::NoPayload{}); },
  };
}

std::vector<std::string> Events::names() {
  velto_base::sync::LockGuard lock(mu);
  std::vector<std::string> out;
  for (const auto& [e, p] : list) {
    if (out.empty() || out.back() != e) out.push_back(e);
  }
  return out;
}

std::size_t Events::count(std::string_view e) {
  velto_base::sync::LockGuard lock(mu);
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const auto& x) { return x.first == e; }));
}

}  // namespace velto_app_lib::level_meter::testing
