/*
 * Checks the conversion to milliseconds by moving a hand-driven clock, so those cases need no
 * sleeping, and takes a brief look at the real clocks with loose bounds.
 */
#include "velto_base/clock/clock.hpp"

#include <gtest/gtest.h>

namespace velto_base::clock {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, MonotonicMsCountsWholeMillisecondsSinceCreation) {
  struct Case {
    std::chrono::nanoseconds after;
    std::uint64_t expected;
  };
  // Both sides of a boundary: 999 us is still 0, 1 ms is 1, and 2 s plus 999999 ns stays at 2000
  // because the part below a millisecond is cut, not rounded.
  const Case cases[] = {
      {0ns, 0}, {999us, 0}, {1ms, 1}, {1500ms, 1500}, {2s + 999999ns, 2000}, {4h, 14'400'000},
  };
  for (const auto& c : cases) {
    // Fresh clocks for each case, or the advances would add up.
    ManualClock manual;
    SystemClock clock(manual);
    manual.advance(c.after);
    EXPECT_EQ(monotonic_ms(clock), c.expected) << c.after.count() << " ns";
  }
}

TEST(SystemClock, AReadingBeforeCreationGivesZero) {
  ManualClock manual;
  SystemClock clock(manual);
  // An unsigned difference would wrap here instead of giving 0.
  manual.set_monotonic(clock.created() - 5s);
  EXPECT_EQ(monotonic_ms(clock), 0u);
}

TEST(SystemClock, WallTimeFollowsTheClockNotTheMonotonicReading) {
  ManualClock manual(WallTime{1'700'000'000'123ms});
  SystemClock clock(manual);
  EXPECT_EQ(clock.unix_ms(), 1'700'000'000'123u);
  manual.set_wall(WallTime{1'600'000'000'000ms});  // the user set the clock back
  EXPECT_EQ(clock.unix_ms(), 1'600'000'000'000u);
  // Moving the wall time back by years leaves the elapsed time alone.
  EXPECT_EQ(monotonic_ms(clock), 0u);
  manual.set_wall(WallTime{-5s});
  EXPECT_EQ(unix_ms(manual), 0u);
}

TEST(RealClock, ReadsTheSystemsClocks) {
  SystemClock clock;
  EXPECT_GT(clock.unix_ms(), 1'700'000'000'000u);
  EXPECT_LT(monotonic_ms(clock), 60'000u);
  // Equal readings are allowed, since two calls may fall on the same tick.
  EXPECT_LE(clock.created(), real_clock().monotonic());
}

}  // namespace
}  // namespace velto_base::clock
