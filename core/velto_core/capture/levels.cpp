/*
 * Measures loudness: RMS per window, a noise floor from those windows, and throttled readings for
 * a display. Decibel values stop at −120, which also stands for no input. The meter and the
 * caller's throttle time carry state from one call to the next.
 */
#include "velto_core/capture/levels.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace velto_core::capture {

double level_dbfs(double v) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(v > 0.0)) return -120.0;
  return std::max(-120.0, 20.0 * std::log10(v));
}

void WindowRmsMeter::meter_push(std::span<const float> samples) {
  if (window_ == 0) return;
  for (float x : samples) {
    pending_sum_ += static_cast<double>(x) * static_cast<double>(x);
    if (++pending_ == window_) {
      // A window may span pushes; an unfinished one stays pending and is not part of rms().
      rms_.push_back(std::sqrt(pending_sum_ / static_cast<double>(window_)));
      pending_ = 0;
      pending_sum_ = 0.0;
    }
  }
}

double noise_floor_dbfs(std::span<const double> rms) {
  if (rms.empty()) return -120.0;
  std::vector<double> sorted(rms.begin(), rms.end());
  // A total order that also places NaN; a plain < would break std::sort's precondition there.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  // Ten values give 9 · 0.1 = 0.9, rounded to index 1, the second smallest; a single value gives
  // index 0.
  const auto idx = static_cast<std::size_t>(std::round(static_cast<double>(sorted.size() - 1) * 0.1));
  return level_dbfs(sorted[idx]);
}

void send_level_reading(LevelSender& channel, std::optional<MonoTime>& last, std::span<const float> samples, MonoTime now) {
  if (last && now > *last && now - *last < std::chrono::milliseconds(40)) return;
  if (last && now <= *last) return;  // a clock that reads earlier counts as 0 ms
  float peak = 0.0f;
  double sum = 0.0;
  bool all_zero = true;
  for (float x : samples) {
    const float a = std::fabs(x);
    if (a > peak) peak = a;  // NaN never compares greater
    sum += static_cast<double>(x) * static_cast<double>(x);
    if (x != 0.0f) all_zero = false;  // NaN is not 0
  }
  LevelReading r;
  r.peak_dbfs = level_dbfs(peak);
  r.rms_dbfs = samples.empty() ? -120.0 : level_dbfs(std::sqrt(sum / static_cast<double>(samples.size())));
  r.silent = r.peak_dbfs <= -60.0 || all_zero;
  (void)channel.try_send(r);  // a display that lags skips a reading
  // Also set when the channel was full, so a dropped reading is not retried before the next 40 ms.
  last = now;
}

}  // namespace velto_core::capture
