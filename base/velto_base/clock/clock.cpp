/*
 * Reads time through an interface with two implementations, one backed by the standard clocks and
 * one moved by hand under a mutex. The free functions turn readings into unsigned milliseconds and
 * clamp negative results to 0, where a plain cast would wrap to a huge number.
 */
#include "velto_base/clock/clock.hpp"

namespace velto_base::clock {
namespace {

class RealClock final : public Clock {
 public:
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& real_clock() {
  static const RealClock clock;
  return clock;
}

std::uint64_t unix_ms(const Clock& clock) {
  // The cast cuts toward zero, so half a millisecond before 1970 is already 0 here.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t elapsed_ms(MonoTime from, MonoTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

ManualClock::ManualClock() : ManualClock(WallTime{std::chrono::seconds{1767225600}}) {}

// The monotonic reading starts an hour above its epoch, which leaves room to set it back.
ManualClock::ManualClock(WallTime wall_start) : mono_(std::chrono::hours{1}), wall_(wall_start) {}

MonoTime ManualClock::monotonic() const {
  sync::LockGuard lock(mutex_);
  // Counted under the lock that guards the reading, so whoever sees the new count and then
  // advances the clock knows that this reading came before the move.
  ++reads_;
  return mono_;
}

std::uint64_t ManualClock::monotonic_reads() const {
  sync::LockGuard lock(mutex_);
  return reads_;
}

WallTime ManualClock::wall() const {
  sync::LockGuard lock(mutex_);
  return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  sync::LockGuard lock(mutex_);
  mono_ += by;
  // The wall clock's tick may be coarser than a nanosecond, hence the explicit cast; a remainder
  // below one tick is dropped.
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::set_wall(WallTime to) {
  sync::LockGuard lock(mutex_);
  wall_ = to;
}

void ManualClock::set_monotonic(MonoTime to) {
  sync::LockGuard lock(mutex_);
  mono_ = to;
}

// Keeps a pointer, so the clock must outlive this object.
SystemClock::SystemClock(const Clock& clock) : clock_(&clock), created_(clock.monotonic()) {}

std::uint64_t SystemClock::unix_ms() const { return clock::unix_ms(*clock_); }

std::uint64_t monotonic_ms(const SystemClock& clock) { return elapsed_ms(clock.created(), clock.clock().monotonic()); }

}  // namespace velto_base::clock
