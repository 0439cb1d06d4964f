// Showing the main window: restore, focus and navigation, the first maximised show, failures
// and the taskbar button.
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle_test_support.hpp"

namespace velto_app_lib::window_lifecycle {
namespace {

// With no page asked for, a live meeting sends the window to the Recorder. Each lock on the
// window's record sits in its own block, so it is not held while show_main_window changes that
// record.
TEST_F(Shell, ShowMainWindowRestoresShowsFocusesAndNavigates) {
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->minimized = true;
  }
  live_meeting();
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  {
    velto_base::sync::LockGuard lock(main->mutex);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(main->minimized);
  }
  // The payload is JSON text, hence the quotes inside the string.
  EXPECT_EQ(emitted(), (std::vector<std::pair<std::string, std::string>>{{"app-navigate", "\"meetings_recorder\""}}));

  // A requested page is kept during a meeting.
  ASSERT_TRUE(show_main_window(*fx.app, AppPage::SettingsGeneral));
  EXPECT_EQ(emitted().back().second, "\"settings_general\"");
}

TEST_F(Shell, ShowMainWindowWithoutPageOrMeetingDoesNotNavigate) {
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  EXPECT_TRUE(emitted().empty());
}

// The flag is used up by the first show. The test clears maximized by hand in between, so a second
// use of the flag would set it again and be seen.
TEST_F(Shell, RestoredMaximizedActsOnceOnTheFirstShow) {
  fx.app->states().restored_maximized.set(std::make_shared<shell::RestoredMaximized>(true));
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  {
    velto_base::sync::LockGuard lock(main->mutex);
    EXPECT_TRUE(main->maximized);
    main->maximized = false;
  }
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  velto_base::sync::LockGuard lock(main->mutex);
  EXPECT_FALSE(main->maximized);
}

// The injected failure must come back as the window's own error text. The window is removed
// afterwards, since a missing window gives a different error, which names the configuration file.
TEST_F(Shell, ShowFailuresReturnTheShellErrorAndAMissingWindowNamesTheFile) {
  {
    velto_base::sync::LockGuard lock(main->mutex);
    main->failing.insert("show");
  }
  auto r = show_main_window(*fx.app, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "show failed");
  fx.desk.shell->remove_window("main");
  EXPECT_EQ(show_main_window(*fx.app, std::nullopt).error(), "main window missing from velto.conf.json");
}

TEST_F(Shell, TaskbarPresenceFollowsTheSettingOnEveryShow) {
  // Returns the optional itself: empty means that nothing has been written since the last reset,
  // which differs from a written false.
  auto skip_taskbar = [&] {
    velto_base::sync::LockGuard lock(main->mutex);
    return main->skip_taskbar;
  };
  settings(false);
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  EXPECT_EQ(skip_taskbar(), true);
  {
    // Emptied so that the next checks can tell a fresh write from the value left by the first
    // show.
    velto_base::sync::LockGuard lock(main->mutex);
    main->skip_taskbar.reset();
  }
  apply_taskbar_presence(*fx.app, false);  // hidden: nothing changes
  EXPECT_FALSE(skip_taskbar().has_value());
  ASSERT_TRUE(show_main_window(*fx.app, std::nullopt));
  EXPECT_EQ(skip_taskbar(), true);
}

// No settings are given here, and the button is kept by an explicit write: an empty optional would
// not compare equal to false.
TEST_F(Shell, WithoutSettingsTheTaskbarButtonStays) {
  apply_taskbar_presence(*fx.app, true);
  velto_base::sync::LockGuard lock(main->mutex);
  EXPECT_EQ(main->skip_taskbar, false);
}

}  // namespace
}  // namespace velto_app_lib::window_lifecycle
