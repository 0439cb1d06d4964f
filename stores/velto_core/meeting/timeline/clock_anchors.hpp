#pragma once
// A track's clock anchors as the recognition feed keeps them: not one for every block but
// only where the host clock leaves the straight line through the anchors kept so far by more
// than a tolerance. Looked up through timeline_sample_to_ms, the kept anchors give within the
// tolerance what an anchor for every block would: both are straight between the blocks, so
// they differ most at a block's start, and every block's start lies within the tolerance.
#include <cstdint>
#include <span>
#include <vector>

#include "velto_core/meeting/timeline/timeline.hpp"

namespace velto_core::meeting::timeline {

class ClockAnchors {
 public:
  // The capture reads the host clock as it passes a block on, after the resampler and the
  // denoiser have held it back for up to a few tens of milliseconds: its times wobble that
  // much around the line anyway.
  static constexpr std::uint64_t kToleranceMs = 40;

  explicit ClockAnchors(std::uint64_t tolerance_ms = kToleranceMs) : tolerance_(tolerance_ms) {}

  // A block's first sample and its host time; ignored unless it starts after the newest.
  void add(std::uint64_t sample, std::uint64_t host_ms);

  // The kept anchors, ascending by sample; the last one is always the newest block's.
  std::span<const ClockAnchor> points() const { return points_; }
  bool empty() const { return points_.empty(); }
  std::vector<ClockAnchor> take();

 private:
  struct Slope {
    __extension__ using i128 = __int128;
    i128 num = 0;  // milliseconds
    i128 den = 0;  // samples; 0 while no bound is set
  };
  void restart_from_newest();
  void extend(std::uint64_t sample, std::uint64_t host_ms);
  const ClockAnchor& pivot() const { return points_[points_.size() - (open_ ? 2 : 1)]; }

  std::uint64_t tolerance_;
  std::vector<ClockAnchor> points_;
  // The newest point is only the end of the stretch so far; a later one that still fits the
  // stretch takes its place.
  bool open_ = false;
  // The slopes from the pivot that keep every point of the stretch within the tolerance.
  Slope low_, high_;
};

}  // namespace velto_core::meeting::timeline
