// The overlay window: its place on the cursor's monitor, staying on top, taking clicks or not,
// and the windows' materials.
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle_test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::window_lifecycle {
namespace {

namespace desk = velto_platform::desktop;

// The overlay is centred across the work area with its bottom edge on the area's bottom. Its size
// is first multiplied by the target's scale over its own. On a 1920 x 1040 area, 400 x 140 gives x
// = (1920 - 400) / 2 = 760 and y = 1040 - 140 = 900.
TEST(OverlayPlacement, CentresOnTheWorkAreaBottom) {
  struct Case {
    const char* name;
    desk::Monitor target;
    desk::PhysicalSize outer;
    // The scale at which outer was measured, which differs from the target's when the overlay
    // moves between monitors.
    double overlay_scale;
    desk::PhysicalPosition want;
  };
  const Case cases[] = {
      {"same scale", work_area(0, 0, 1920, 1040, 1.0), {400, 140}, 1.0, {760, 900}},
      {"moved from scale 1 to 1.5: 400 x 60 counts as 600 x 90", work_area(0, 0, 1920, 1040, 1.5), {400, 60}, 1.0,
       {660, 950}},
      {"odd width truncates", work_area(0, 0, 1919, 1000, 1.0), {400, 100}, 1.0, {759, 900}},
      {"second monitor", work_area(1920, 0, 1280, 984, 1.0), {400, 140}, 1.0, {1920 + 440, 844}},
      {"wider than the work area sits left of it, unclamped", work_area(100, 0, 300, 500, 1.0), {400, 100}, 1.0,
       {50, 400}},
      {"an overlay scale of 0 counts as no correction", work_area(0, 0, 1000, 500, 2.0), {400, 100}, 0.0, {300, 400}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_position(c.target, c.outer, c.overlay_scale), c.want) << c.name;
}

// Goes through the three ways of choosing a place in turn: the cursor's monitor, the primary
// monitor, and no move at all. The desktop's mutex guards the monitors and cursor, the overlay's
// guards its own record, and the two are never held together here.
TEST_F(Shell, OverlayFollowsTheCursorsMonitorAndNeverTakesFocus) {
  auto& shell = *fx.desk.shell;
  {
    velto_base::sync::LockGuard lock(shell.mutex);
    shell.monitor_list = {work_area(0, 0, 1920, 1040, 1.0), work_area(1920, 0, 1280, 984, 1.0)};
    shell.primary_index = 0;
    // x = 2000 lies on the second monitor, which spans 1920 to 3199.
    shell.cursor = desk::PhysicalPosition{2000, 10};
  }
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    overlay->outer = {400, 140};
  }
  ASSERT_TRUE(show_overlay_window(*fx.app));
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    // 1920 + (1280 - 400) / 2 = 2360 across, 984 - 140 = 844 down.
    EXPECT_EQ(overlay->position, (desk::PhysicalPosition{2360, 844}));
    EXPECT_TRUE(overlay->visible);
    EXPECT_TRUE(overlay->always_on_top);
    EXPECT_FALSE(overlay->focused);
  }

  // The cursor on no monitor: the primary one.
  {
    velto_base::sync::LockGuard lock(shell.mutex);
    shell.cursor = desk::PhysicalPosition{-5000, -5000};
  }
  ASSERT_TRUE(show_overlay_window(*fx.app));
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    EXPECT_EQ(overlay->position, (desk::PhysicalPosition{760, 900}));
  }

  // No monitor at all: shown where it was.
  {
    velto_base::sync::LockGuard lock(shell.mutex);
    shell.monitor_list.clear();
  }
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    // A position that no placement above would give, so finding it again shows that the overlay
    // was not moved.
    overlay->position = {5, 6};
  }
  ASSERT_TRUE(show_overlay_window(*fx.app));
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    EXPECT_EQ(overlay->position, (desk::PhysicalPosition{5, 6}));
  }
  ASSERT_TRUE(hide_overlay_window(*fx.app));
  velto_base::sync::LockGuard lock(overlay->mutex);
  EXPECT_FALSE(overlay->visible);
}

// Staying on top is best effort: its failure leaves a log line, while the call still succeeds.
TEST_F(Shell, OverlayTopmostFailureIsLoggedAndTheOverlayStillShows) {
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    overlay->failing.insert("set_always_on_top");
  }
  // Created before the call so that it is there to receive the message.
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(show_overlay_window(*fx.app));
  EXPECT_TRUE(logs.contains(
      "failed to re-assert always-on-top for the overlay window; it may be covered by other applications"));
}

// The setting and the window's flag have opposite senses, so both values are tried; a constant or
// an uninverted flag would fail one of them.
TEST_F(Shell, ClickThroughIsTheNegationOfTakingClicks) {
  auto ignores_cursor = [&] {
    velto_base::sync::LockGuard lock(overlay->mutex);
    return overlay->ignore_cursor;
  };
  set_overlay_takes_clicks(*fx.app, false);
  EXPECT_TRUE(ignores_cursor());
  set_overlay_takes_clicks(*fx.app, true);
  EXPECT_FALSE(ignores_cursor());
  {
    velto_base::sync::LockGuard lock(overlay->mutex);
    // Injected after both successful changes, as it would make them fail too. The failure is then
    // looked for in the log.
    overlay->failing.insert("set_ignore_cursor_events");
  }
  velto_base::logging::CaptureSink logs;
  set_overlay_takes_clicks(*fx.app, false);
  EXPECT_TRUE(logs.contains("failed to change whether the overlay takes clicks"));
}

// The materials are given in order of preference. Mica is not available here, so the reply is the
// next entry, Solid: the material applied, not the one first wished for.
TEST_F(Shell, MaterialsAreSolidOnThisDesktop) {
  EXPECT_EQ(apply_window_material(*main, {shell::WindowMaterial::Mica, shell::WindowMaterial::Solid}),
            shell::WindowMaterial::Solid);
  EXPECT_STREQ(shell::window_material_name(shell::WindowMaterial::LiquidGlass), "liquid_glass");
}

}  // namespace
}  // namespace velto_app_lib::window_lifecycle
