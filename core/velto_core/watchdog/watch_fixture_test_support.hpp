#pragma once
// For tests only: the watchdog tests' runtime, with a stage timer on a manual clock.
#include <gtest/gtest.h>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/manual_timer.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::watchdog {

struct WatchFixture : ::testing::Test {
  WatchFixture();
  ~WatchFixture() override;
  Runtime rt;
  velto_base::clock::ManualClock clock;
  ManualStageTimer timer{clock};
  WatchContext ctx{&rt, &timer};
  OrphanCounter orphans = new_orphan_counter();
};

}  // namespace velto_core::watchdog
