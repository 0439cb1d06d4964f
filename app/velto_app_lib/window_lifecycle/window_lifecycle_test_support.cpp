/*
 * Sets up the state that the window functions read from a fake application. SetUp creates the
 * windows and keeps handles to both fakes; settings and live_meeting each fill a fresh state
 * object under its lock and then put it in the app's states, replacing the one before.
 */
#include "velto_app_lib/window_lifecycle/window_lifecycle_test_support.hpp"

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"

namespace velto_app_lib::window_lifecycle {

namespace desk = velto_platform::desktop;

desk::Monitor work_area(int x, int y, unsigned w, unsigned h, double scale) {
  // The full height is the work area's plus 40, so a height of 1040 gives a monitor 1080 high.
  return {{x, y}, {w, h + 40}, {x, y}, {w, h}, scale};
}

void Shell::SetUp() {
  fx.create_windows();
  main = fx.desk.shell->fake("main");
  overlay = fx.desk.shell->fake("overlay");
}

void Shell::settings(bool in_dock) {
  auto state = std::make_shared<settings::AppState>();
  {
    velto_base::sync::LockGuard lock(state->settings_lock);
    state->config.show_in_dock_while_open = in_dock;
  }
  fx.app->states().settings = state;
}

void Shell::live_meeting() {
  auto m = std::make_shared<meeting::MeetingState>();
  {
    velto_base::sync::LockGuard lock(m->lock);
    m->live = meeting::LiveMeeting{"m-1", nullptr, nullptr};
  }
  fx.app->states().meetings = m;
}

std::vector<std::pair<std::string, std::string>> Shell::emitted() {
  // The list is copied while the lock is held, so the caller's copy does not change with later
  // events.
  velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
  return fx.desk.shell->emitted;
}

}  // namespace velto_app_lib::window_lifecycle
