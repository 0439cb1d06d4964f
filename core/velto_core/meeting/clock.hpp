#pragma once
// The meeting's clock: milliseconds that keep running while the machine sleeps, so a suspend
// shows up as time that passed. Sessions, fans and trace files take it as a parameter; tests
// hand in the manual one.
#include <atomic>
#include <cstdint>
#include <memory>

namespace velto_core::meeting {

class MeetingClock {
 public:
  virtual ~MeetingClock() = default;
  [[nodiscard]] virtual std::uint64_t now_ms() const = 0;
};

// CLOCK_BOOTTIME: monotonic, and counting the time spent suspended.
std::shared_ptr<const MeetingClock> boot_clock();

class ManualMeetingClock final : public MeetingClock {
 public:
  explicit ManualMeetingClock(std::uint64_t start_ms = 1'000) : ms_(start_ms) {}
  std::uint64_t now_ms() const override { return ms_.load(); }
  void advance(std::uint64_t by_ms) { ms_.fetch_add(by_ms); }
  void set(std::uint64_t ms) { ms_.store(ms); }

 private:
  std::atomic<std::uint64_t> ms_;
};

}  // namespace velto_core::meeting
