// The tray as start-up installs it, and its menu's actions on the application.
#include "velto_app_lib/tray_menu/tray_menu.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/context/embedded_assets.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::tray_menu {
namespace {

namespace desk = velto_platform::desktop;

TEST(TrayInstall, BuildsTheMenuAndActsOnItsItems) {
  testing::FakeApp fx;
  fx.create_windows();
  ASSERT_TRUE(install_tray(*fx.app, context::tray_base_png()));
  ASSERT_TRUE(fx.desk.tray);
  EXPECT_EQ(fx.desk.tray->icon_id, "main-tray");
  EXPECT_EQ(fx.desk.tray->tooltip, "Velto");
  EXPECT_EQ(fx.desk.tray->icon->width, 64u);
  // Runs the closure that install_tray posted to the shell; until then the icon update is still
  // waiting.
  fx.desk.shell->run_posted();
  EXPECT_EQ(fx.desk.tray->menu_texts().front(), "Ready");

  // "settings" opens the main window on its page; an unknown id does nothing.
  fx.desk.tray->on_menu("settings");
  EXPECT_TRUE(fx.desk.shell->fake("main")->visible_now());
  {
    velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
    // The page travels as a JSON string, so the quotes belong to the expected payload.
    EXPECT_EQ(fx.desk.shell->emitted.back().second, "\"settings_general\"");
  }
  fx.desk.tray->on_menu("nonsense");
  // A right click never opens the window; a left release does.
  fx.desk.shell->fake("main")->make_visible(false);
  fx.desk.tray->on_pointer(desk::TrayPointer::RightUp);
  EXPECT_FALSE(fx.desk.shell->fake("main")->visible_now());
  fx.desk.tray->on_pointer(desk::TrayPointer::LeftUp);
  EXPECT_TRUE(fx.desk.shell->fake("main")->visible_now());

  // Idle: quit exits at once with status 0.
  fx.desk.tray->on_menu("quit");
  EXPECT_EQ(fx.desk.shell->exit_code(), 0);
}

TEST(TrayInstall, AnUndecodablePictureLeavesNoTrayAndAMenuFailureStopsStartUp) {
  testing::FakeApp fx;
  const unsigned char junk[] = {1, 2, 3};
  // Three bytes are no PNG, yet install_tray reports success; only the missing tray shows that
  // nothing was installed.
  ASSERT_TRUE(install_tray(*fx.app, junk));
  EXPECT_FALSE(fx.desk.tray);
  EXPECT_FALSE(fx.app->states().tray.get());

  testing::FakeApp fx2;
  // Makes the creation of the quit item fail after earlier items were made, so the error has to
  // come back from the middle of the set-up.
  fx2.desk.tray_failing = {"create:quit"};
  auto r = install_tray(*fx2.app, context::tray_base_png());
  EXPECT_FALSE(r);
}

TEST(TrayActions, PauseFollowsTheActivityAndFailuresAreLogged) {
  testing::FakeApp fx;
  velto_base::logging::CaptureSink logs;
  // No meeting state is set yet, so the action takes its error branch and logs
  // kMeetingsUnavailable as err.
  on_tray_menu_action(*fx.app, TrayAction::Pause);
  EXPECT_TRUE(logs.contains("meeting pause failed"));
  EXPECT_EQ(logs.find("meeting pause failed")[0].field("err"), "Meetings are not available this session.");

  auto m = std::make_shared<meeting::MeetingState>();
  std::vector<meeting::MeetingControlCode> sent;
  {
    velto_base::sync::LockGuard lock(m->lock);
    // The control callback collects each code in sent, so the test sees what the action asked of
    // the meeting.
    m->live = meeting::LiveMeeting{"m-7", [&](meeting::MeetingControlCode c) { sent.push_back(c); }, nullptr};
  }
  fx.app->states().meetings = m;
  logs.clear();
  on_tray_menu_action(*fx.app, TrayAction::Pause);  // idle activity: nothing
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(logs.contains("meeting pause failed"));
  // Writes under tray_lock, the lock the Pause action reads with, and gives it up on return,
  // before the action runs.
  auto set_activity = [&](std::uint8_t kind) {
    velto_base::sync::LockGuard lock(m->tray_lock);
    m->tray_activity.kind = kind;
  };
  // Kind 1 is the recording activity and must send Pause; kind 2 is the paused one and must send
  // Resume, so the two clicks leave exactly that pair in sent.
  set_activity(1);
  on_tray_menu_action(*fx.app, TrayAction::Pause);
  set_activity(2);
  on_tray_menu_action(*fx.app, TrayAction::Pause);
  EXPECT_EQ(sent, (std::vector{meeting::MeetingControlCode::Pause, meeting::MeetingControlCode::Resume}));
}

// The match is on the whole id: a capital letter or a trailing blank gives no action, not the
// nearest one.
TEST(TrayActions, ActionIdsAreExact) {
  EXPECT_EQ(tray_action_for("quit"), TrayAction::Quit);
  EXPECT_EQ(tray_action_for("cancel_scheduled"), TrayAction::CancelScheduled);
  EXPECT_EQ(tray_action_for("Quit"), std::nullopt);
  EXPECT_EQ(tray_action_for("quit "), std::nullopt);
}

}  // namespace
}  // namespace velto_app_lib::tray_menu
