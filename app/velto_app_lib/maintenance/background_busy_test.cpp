// What keeps the background upkeep waiting: the program's exit, a recording, a live meeting or a
// wipe.
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::maintenance {
namespace {

TEST(BackgroundWorkBusy, AnyRecordingMeetingExitOrWipeMakesItBusy) {
  velto_app_lib::testing::FakeApp fx;
  auto wipe = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(background_work_busy(*fx.app, wipe));
  EXPECT_FALSE(background_work_busy(*fx.app, nullptr));

  wipe->store(true);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  wipe->store(false);

  fx.app->process().capture->in_flight.store(1);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  fx.app->process().capture->in_flight.store(0);

  auto meetings = std::make_shared<meeting::MeetingState>();
  fx.app->states().meetings = meetings;
  {
    velto_base::sync::LockGuard lock(meetings->lock);
    meetings->live = meeting::LiveMeeting{"m", nullptr, nullptr};
  }
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
  {
    velto_base::sync::LockGuard lock(meetings->lock);
    meetings->live.reset();
  }
  EXPECT_FALSE(background_work_busy(*fx.app, wipe));

  fx.app->process().exiting.store(true);
  EXPECT_TRUE(background_work_busy(*fx.app, wipe));
}

}  // namespace
}  // namespace velto_app_lib::maintenance
