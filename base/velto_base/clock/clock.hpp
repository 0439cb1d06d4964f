#pragma once
// Injectable clocks. Code that follows time takes a `const Clock&` (the real one in the
// program, a ManualClock in tests) so time-driven rules are tested without sleeping.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "velto_base/sync/mutex.hpp"

namespace velto_base::clock {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Never goes back; only differences between readings mean anything.
  virtual MonoTime monotonic() const = 0;
  // The calendar time; may jump when the user or NTP changes it.
  virtual WallTime wall() const = 0;
};

// The process-wide real clock.
const Clock& real_clock();

// Unix time in milliseconds of the clock's wall reading; 0 for a time before 1970.
std::uint64_t unix_ms(const Clock& clock);
// Whole milliseconds from `from` to `to`; 0 when `to` lies before `from`.
std::uint64_t elapsed_ms(MonoTime from, MonoTime to);

// A clock that moves only when told to. Safe to read from several threads.
class ManualClock final : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z on the wall and at an arbitrary monotonic origin.
  ManualClock();
  explicit ManualClock(WallTime wall_start);

  MonoTime monotonic() const override;
  WallTime wall() const override;

  // Moves both readings forward.
  void advance(std::chrono::nanoseconds by);
  // Moves the wall reading alone (a clock change); the monotonic reading stays.
  void set_wall(WallTime to);
  // Sets the monotonic reading, also backwards, for rules that must survive a clock that misbehaves.
  void set_monotonic(MonoTime to);
  // How many times the monotonic reading was taken: a test waits on it to know that another
  // thread has read its deadline before it moves the clock.
  std::uint64_t monotonic_reads() const;

 private:
  mutable sync::Mutex mutex_;
  MonoTime mono_ VELTO_GUARDED_BY(mutex_);
  WallTime wall_ VELTO_GUARDED_BY(mutex_);
  mutable std::uint64_t reads_ VELTO_GUARDED_BY(mutex_) = 0;
};

// The system clock of a meeting: remembers the instant it was made and reads the time since.
class SystemClock {
 public:
  explicit SystemClock(const Clock& clock = real_clock());

  const Clock& clock() const { return *clock_; }
  MonoTime created() const { return created_; }
  // Wall-clock time in Unix milliseconds.
  std::uint64_t unix_ms() const;

 private:
  const Clock* clock_;
  MonoTime created_;
};

// Milliseconds on the monotonic clock since the system clock was made; below a millisecond
// is dropped, and a reading before the creation instant gives 0.
std::uint64_t monotonic_ms(const SystemClock& clock);

}  // namespace velto_base::clock
