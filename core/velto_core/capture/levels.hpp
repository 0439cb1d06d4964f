#pragma once
// Loudness measures of capture: the decibel rule, window meters and noise floors of a
// chain's input and output, and throttled level readings for a live display.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velto_core/capture/live_capture_shared.hpp"

namespace velto_core::capture {

// 20·log10(v) dBFS, never below −120; −120 for v ≤ 0 (and for NaN).
double level_dbfs(double v);

class WindowRmsMeter {
 public:
  explicit WindowRmsMeter(std::size_t window = 0) : window_(window) {}
  void meter_push(std::span<const float> samples);
  const std::vector<double>& rms() const { return rms_; }
  std::size_t window() const { return window_; }

 private:
  std::size_t window_;
  std::size_t pending_ = 0;
  double pending_sum_ = 0.0;
  std::vector<double> rms_;
};

// The 10th percentile of the window RMS values, in dBFS; −120 without windows.
double noise_floor_dbfs(std::span<const double> rms);

struct ChainLevels {
  double levels_ms = 0.0;
  std::optional<float> chain_ms;
  std::optional<float> flush_ms;
  std::optional<float> floor_before_dbfs;
  std::optional<float> floor_after_dbfs;
  std::uint32_t native_rate = 0;
  bool denoised = false;
  bool flush_lost = false;
  bool resampled = false;
};

// Offers at most one reading per 40 ms, never blocking; `last` is the caller's throttle state
// and `now` the reading's time on the recording's clock.
void send_level_reading(LevelSender& channel, std::optional<MonoTime>& last, std::span<const float> samples, MonoTime now);

}  // namespace velto_core::capture
