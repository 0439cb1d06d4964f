#include "velto_core/meeting/timeline/clock_anchors.hpp"

#include <utility>

namespace velto_core::meeting::timeline {
namespace {

__extension__ using i128 = __int128;

// a/b < c/d for positive denominators.
bool less(i128 a, i128 b, i128 c, i128 d) { return a * d < c * b; }

}  // namespace

void ClockAnchors::add(std::uint64_t sample, std::uint64_t host_ms) {
  if (points_.empty()) {
    points_.push_back({sample, host_ms});
    open_ = false;
    low_ = high_ = {};
    return;
  }
  const ClockAnchor newest = points_.back();
  if (sample <= newest.sample) return;
  if (host_ms < newest.host_ms) {
    // The clock went back (a new capture run): both sides of the step stay as they are.
    points_.push_back({sample, host_ms});
    open_ = false;
    low_ = high_ = {};
    return;
  }
  const ClockAnchor& k = pivot();
  const i128 ds = static_cast<i128>(sample - k.sample);
  const i128 dh = static_cast<i128>(host_ms) - static_cast<i128>(k.host_ms);
  const bool fits = (low_.den == 0 || !less(dh, ds, low_.num, low_.den)) && (high_.den == 0 || !less(high_.num, high_.den, dh, ds));
  if (!fits) restart_from_newest();
  extend(sample, host_ms);
}

void ClockAnchors::restart_from_newest() {
  // The newest point ends the straight stretch and starts the next one.
  open_ = false;
  low_ = high_ = {};
}

void ClockAnchors::extend(std::uint64_t sample, std::uint64_t host_ms) {
  const ClockAnchor k = pivot();
  if (open_) {
    points_.back() = {sample, host_ms};
  } else {
    points_.push_back({sample, host_ms});
    open_ = true;
  }
  const i128 ds = static_cast<i128>(sample - k.sample);
  const i128 dh = static_cast<i128>(host_ms) - static_cast<i128>(k.host_ms);
  const i128 tol = static_cast<i128>(tolerance_);
  if (low_.den == 0 || less(low_.num, low_.den, dh - tol, ds)) low_ = {dh - tol, ds};
  if (high_.den == 0 || less(dh + tol, ds, high_.num, high_.den)) high_ = {dh + tol, ds};
}

std::vector<ClockAnchor> ClockAnchors::take() {
  open_ = false;
  low_ = high_ = {};
  return std::exchange(points_, {});
}

}  // namespace velto_core::meeting::timeline
