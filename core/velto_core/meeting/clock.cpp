/*
 * Reads the kernel's boot-based clock as whole milliseconds and shares one instance of that reader
 * process-wide.
 */
#include "velto_core/meeting/clock.hpp"

#include <time.h>

namespace velto_core::meeting {
namespace {

class BootClock final : public MeetingClock {
 public:
  std::uint64_t now_ms() const override {
    timespec ts{};
    // The fallback clock stops during suspend, so slept time goes missing there.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
  }
};

}  // namespace

std::shared_ptr<const MeetingClock> boot_clock() {
  static const auto clock = std::make_shared<const BootClock>();
  return clock;
}

}  // namespace velto_core::meeting
