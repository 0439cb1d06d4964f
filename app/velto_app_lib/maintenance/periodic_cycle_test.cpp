// The periodic cycle behind the maintenance ticks: a period after start, then a period after
// each run ended, and a throwing run still schedules the next.
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velto_app_lib::maintenance {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicCycleTest, RunsAPeriodAfterStartThenAPeriodAfterEachRunEnded) {
  velto_base::clock::ManualClock clock;
  std::vector<std::function<void()>> queued;
  int runs = 0;
  PeriodicCycle cycle(60s, [&] { ++runs; }, [&](std::function<void()> job) { queued.push_back(std::move(job)); }, clock);

  EXPECT_EQ(cycle.tick(), 60000ms) << "the repeating timer's first call comes at once";
  clock.advance(59s);
  EXPECT_EQ(cycle.tick(), 1000ms);
  EXPECT_TRUE(queued.empty());
  clock.advance(1s);
  cycle.tick();
  ASSERT_EQ(queued.size(), 1u);

  // While the run has not ended, no second run starts however late it gets.
  clock.advance(10min);
  cycle.tick();
  EXPECT_EQ(queued.size(), 1u);
  queued[0]();  // ends now
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cycle.tick(), 60000ms);
  clock.advance(60s);
  cycle.tick();
  EXPECT_EQ(queued.size(), 2u);
}

TEST(PeriodicCycleTest, ARunThatThrowsStillSchedulesTheNext) {
  velto_base::clock::ManualClock clock;
  std::function<void()> queued;
  PeriodicCycle cycle(60s, [] { throw std::runtime_error("boom"); }, [&](std::function<void()> job) { queued = std::move(job); },
                      clock);
  clock.advance(60s);
  cycle.tick();
  ASSERT_TRUE(queued);
  EXPECT_THROW(queued(), std::runtime_error);
  EXPECT_EQ(cycle.tick(), 60000ms);
}

}  // namespace
}  // namespace velto_app_lib::maintenance
