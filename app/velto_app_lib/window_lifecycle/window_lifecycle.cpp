/*
 * Operations on an existing window look it up by label in the app's shell on each call. If it is
 * missing, the show and hide calls return an error, while the taskbar and click settings return
 * quietly. Showing the main window undoes minimizing, spends the maximized flag left by the
 * window-state code, shows the window, then sets its taskbar presence and focus and may send a
 * page to the interface. Showing the overlay picks a monitor, computes a place on it, raises the
 * window and only then shows it. Failures to maximize, to set the taskbar presence or to keep the
 * overlay on top are logged, not returned.
 */
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/window_state/window_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::window_lifecycle {

namespace desk = velto_platform::desktop;
using shell::WindowMaterial;

const char* taskbar_presence_name(TaskbarPresence p) { return p == TaskbarPresence::InDock ? "InDock" : "TrayOnly"; }

std::string window_missing(std::string_view label) {
  return fmt::format("{} window missing from {}", label, context::kWindowConfigFile);
}

// The label must be one the window configuration declares: an unknown one ends the process, and
// the error result is left for a failure of the shell's own creation.
std::expected<std::shared_ptr<desk::Window>, ShellError> create_declared_window(shell::App& app, std::string_view label) {
  const context::WindowDefinition* def = context::find_window(app.context(), label);
  if (!def) {
    // A programming error: the two labels are fixed.
    std::fprintf(stderr, "no `%.*s` window declared in %s\n", static_cast<int>(label.size()), label.data(),
                 std::string(context::kWindowConfigFile).c_str());
    std::abort();
  }
  return app.shell().create_window(context::window_options(*def, app.context().default_window_icon));
}

std::expected<void, ShellError> show_main_window(shell::App& app, std::optional<AppPage> page) {
  auto main = app.shell().window("main");
  if (!main) return std::unexpected(window_missing("main"));
  if (auto r = main->unminimize(); !r) return std::unexpected(r.error());
  // The exchange clears the flag as it reads it, so a saved maximized state is applied on one show
  // at most. Later calls leave the window at whatever size the user has given it since. A failed
  // maximize is not tried again, because the flag is already spent.
  if (auto restored = app.states().restored_maximized.get(); restored && restored->maximized.exchange(false)) {
    if (auto r = main->maximize(); !r) {
      velto_base::logging::warn("velto_app::window", "could not restore the window's zoom", {{"err", r.error()}});
    }
  }
  if (auto r = main->show(); !r) return std::unexpected(r.error());
  apply_taskbar_presence(app, true);
  if (auto r = main->set_focus(); !r) return std::unexpected(r.error());
  // A page the caller asked for wins; a live meeting picks the recorder page only when none was
  // given. With neither, no event is sent and the interface stays where it is.
  if (!page && meeting::meeting_is_live(app)) page = AppPage::MeetingsRecorder;
  // The result is dropped because the window is already shown and focused by now, so a failed
  // event does not fail the call.
  if (page) (void)shell::emit(app, shell::events::kAppNavigate, *page);
  return {};
}

void apply_taskbar_presence(shell::App& app, bool main_visible) {
  // Without a settings state the window keeps its taskbar button.
  bool in_dock = true;
  if (auto state = app.states().settings) {
    // The lock covers only the copy of the flag and is released at the end of this block, before
    // any window call.
    velto_base::sync::LockGuard lock(state->settings_lock);
    in_dock = state->config.show_in_dock_while_open;
  }
  if (!main_visible) return;
  auto main = app.shell().window("main");
  if (!main) return;
  const TaskbarPresence presence = in_dock ? TaskbarPresence::InDock : TaskbarPresence::TrayOnly;
  if (auto r = main->set_skip_taskbar(presence == TaskbarPresence::TrayOnly); !r) {
    velto_base::logging::warn("velto_app::window", "could not set the taskbar presence",
                              {{"err", r.error()}, {"presence", taskbar_presence_name(presence)}});
  }
}

// Example: a 400 by 100 overlay at scale 1, going to a monitor of scale 2 whose work area is 3840
// by 2080 at 0, 0. The ratio is 2, so the size counts as 800 by 200, x is (3840 - 800) / 2 = 1520
// and y is 2080 - 200 = 1880.
desk::PhysicalPosition overlay_position(const desk::Monitor& target, desk::PhysicalSize outer, double overlay_scale) {
  // A scale of zero, a negative one or not-a-number fails the comparison and leaves the size
  // unscaled, which also avoids dividing by zero.
  const double ratio = overlay_scale > 0 ? target.scale_factor / overlay_scale : 1.0;
  const std::int32_t w = window_state::round_to_i32(double(outer.width) * ratio);
  const std::int32_t h = window_state::round_to_i32(double(outer.height) * ratio);
  // Signed 32-bit arithmetic, the division truncating towards zero, wrapping on overflow.
  const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  const std::int32_t work_w = static_cast<std::int32_t>(target.work_size.width);
  const std::int32_t work_h = static_cast<std::int32_t>(target.work_size.height);
  // An overlay wider than the work area gets a negative offset and sticks out on both sides: 800 -
  // 1001 = -201, halved to -100.
  const std::int32_t x = wrap(std::int64_t(target.work_position.x) + wrap(std::int64_t(work_w) - w) / 2);
  const std::int32_t y = wrap(std::int64_t(target.work_position.y) + work_h - h);
  return {x, y};
}

std::expected<void, ShellError> show_overlay_window(shell::App& app) {
  auto overlay = app.shell().window("overlay");
  if (!overlay) return std::unexpected(window_missing("overlay"));
  std::optional<desk::Monitor> target;
  // The monitor under the cursor comes first. A failed query, or a point on no monitor, falls
  // through to the primary one.
  if (auto cursor = app.shell().cursor_position()) {
    if (auto m = app.shell().monitor_from_point(cursor->x, cursor->y); m && *m) target = **m;
  }
  if (!target) {
    if (auto p = app.shell().primary_monitor(); p && *p) target = **p;
  }
  // With no monitor, or when the size or scale can't be read, the overlay keeps its present
  // position and is still shown.
  if (target) {
    auto outer = overlay->outer_size();
    auto scale = overlay->scale_factor();
    if (outer && scale) (void)overlay->set_outer_position(overlay_position(*target, *outer, *scale));
  }
  if (auto r = overlay->set_always_on_top(true); !r) {
    velto_base::logging::warn("velto_app",
                              "failed to re-assert always-on-top for the overlay window; it may be covered by other "
                              "applications",
                              {{"err", r.error()}});
  }
  // Diagnostics only: the window manager's view against the shell's own.
  if (auto os = overlay->os_keeps_above(); os && *os) {
    const bool os_above = **os;
    if (auto cached = overlay->is_always_on_top(); !cached) {
      velto_base::logging::warn("velto_app", "the overlay's cached always-on-top state was unreadable for the comparison",
                                {{"err", cached.error()}, {"os_reports_topmost", os_above}});
    } else if (*cached == os_above) {
      velto_base::logging::debug("velto_app",
                                 "the window manager's keep-above state of the overlay agrees with the shell's cached state",
                                 {{"os_reports_topmost", os_above}, {"cached", *cached}});
    } else {
      velto_base::logging::warn("velto_app",
                                "the window manager's keep-above state of the overlay disagrees with the shell's cached "
                                "state; the window has been demoted since it was created or last shown",
                                {{"os_reports_topmost", os_above}, {"cached", *cached}});
    }
  }
  // Shown last, so that the overlay does not first appear at its old place or below other windows.
  if (auto r = overlay->show(); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, ShellError> hide_overlay_window(shell::App& app) {
  auto overlay = app.shell().window("overlay");
  if (!overlay) return std::unexpected(window_missing("overlay"));
  if (auto r = overlay->hide(); !r) return std::unexpected(r.error());
  return {};
}

void set_overlay_takes_clicks(shell::App& app, bool takes_clicks) {
  auto overlay = app.shell().window("overlay");
  if (!overlay) return;
  // The shell's setting is the opposite of the parameter: taking clicks means not ignoring cursor
  // events.
  if (auto r = overlay->set_ignore_cursor_events(!takes_clicks); !r) {
    velto_base::logging::warn("velto_app", "failed to change whether the overlay takes clicks",
                              {{"err", r.error()}, {"takes_clicks", takes_clicks}});
  }
}

// The result is solid for any list, an empty one included, and the window itself is not touched.
WindowMaterial apply_window_material(desk::Window&, std::initializer_list<WindowMaterial> preferences) {
  // No window materials on this desktop: every preference but solid is passed over.
  for (WindowMaterial m : preferences) {
    if (m == WindowMaterial::Solid) break;
  }
  return WindowMaterial::Solid;
}

}  // namespace velto_app_lib::window_lifecycle
