// What keeps the background upkeep waiting: the program's exit, a recording, a live meeting or a
// wipe.
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::maintenance {
namespace {

// Raises one cause at a time and lowers it before the next, so each busy answer can come only from
// the cause just set.
TEST(BackgroundWorkBusy, AnyRecordingMeetingExitOrWipeMakesItBusy) {
  velto_app_lib::testing::FakeApp fx;
  fx.start_services();
  // Dereferences the services, so `start_services` has to come first.
  auto& wipe = *fx.app->states().services->wipe_in_progress;
  EXPECT_FALSE(background_work_busy(*fx.app));

  wipe.store(true);
  EXPECT_TRUE(background_work_busy(*fx.app));
  wipe.store(false);

  fx.app->process().capture->in_flight.store(1);
  EXPECT_TRUE(background_work_busy(*fx.app));
  fx.app->process().capture->in_flight.store(0);

  auto meetings = std::make_shared<meeting::MeetingState>();
  fx.app->states().meetings = meetings;
  {
    // Covers only the write, so the lock is not held while `background_work_busy` looks at the
    // meeting state.
    velto_base::sync::LockGuard lock(meetings->lock);
    meetings->live = meeting::LiveMeeting{"m", nullptr, nullptr};
  }
  EXPECT_TRUE(background_work_busy(*fx.app));
  {
    velto_base::sync::LockGuard lock(meetings->lock);
    meetings->live.reset();
  }
  // Idle again: none of the three causes tried so far has left anything behind.
  EXPECT_FALSE(background_work_busy(*fx.app));

  // Comes last because the exit flag is not lowered again.
  fx.app->process().exiting.store(true);
  EXPECT_TRUE(background_work_busy(*fx.app));
}

}  // namespace
}  // namespace velto_app_lib::maintenance
