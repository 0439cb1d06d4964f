#pragma once
// For the level monitor's tests: a scripted capture source and the events the monitor sent.
// The bodies compile once, in level_meter_test_support.cpp.
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/clip.hpp"

namespace velto_app_lib::level_meter::testing {

// A 1600-sample window of silence with that peak (and half of it, negative).
std::vector<float> window_with_peak(float peak);

// Windows from a script; each capture takes 100 ms of the manual clock.
class ScriptedSource final : public velto_core::capture::ClipCapture {
 public:
  explicit ScriptedSource(velto_base::clock::ManualClock& clock) : clock_(clock) {}
  std::expected<velto_core::capture::Clip, velto_core::capture::CaptureError> capture_clip() const override;
  void hold(bool on);
  void wait_captures(int n) const;
  int max_active() const;
  bool fail_ = false;
  std::function<void(int)> on_capture_;

 private:
  velto_base::clock::ManualClock& clock_;
  mutable velto_base::sync::Mutex mu_;
  mutable std::condition_variable cv_;
  bool hold_ VELTO_GUARDED_BY(mu_) = false;
  mutable int active_ VELTO_GUARDED_BY(mu_) = 0;
  mutable int max_active_ VELTO_GUARDED_BY(mu_) = 0;
  mutable int captures_ VELTO_GUARDED_BY(mu_) = 0;
};

struct Events {
  velto_base::sync::Mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> list VELTO_GUARDED_BY(mu);
  void push(std::string_view e, std::string_view p);
  // A monitor's events, kept here by their page names with the payloads as the pages get them.
  MonitorEvents sink();
  // The names in order, a run of the same name once.
  std::vector<std::string> names();
  std::size_t count(std::string_view e);
};

}  // namespace velto_app_lib::level_meter::testing
