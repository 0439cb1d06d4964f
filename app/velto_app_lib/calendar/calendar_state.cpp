#include "velto_app_lib/calendar/calendar_state.hpp"

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::calendar {

std::shared_ptr<CalendarState> calendar_runtime_init() { return std::make_shared<CalendarState>(); }

void reset_calendar_prompt_state(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  bool changed = false;
  {
    velto_base::sync::LockGuard lock(state->prompt_lock);
    changed = state->prompt_status != 0;
    state->prompt_status = 0;
  }
  if (changed) app.emit("calendar-facts-changed", "null");
}

void load_calendar_accounts(shell::App& app) { app.emit("calendar-facts-changed", "null"); }

void calendar_prompt_tick(shell::App&, std::uint64_t) {}

std::chrono::milliseconds calendar_watcher_round(shell::App&) { return std::chrono::minutes(5); }

std::chrono::milliseconds scheduled_recording_tick(shell::App&, std::uint64_t) { return std::chrono::seconds(20); }

void withdraw_calendar_prompt(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  bool withdrawn = false;
  {
    velto_base::sync::LockGuard lock(state->prompt_lock);
    withdrawn = state->shown_prompt_key.has_value();
    state->shown_prompt_key.reset();
  }
  if (!withdrawn) return;
  velto_base::logging::info("velto_app::calendar", "calendar prompt withdrawn");
  app.emit("calendar-facts-changed", "null");
}

void request_calendar_refresh(shell::App& app) {
  if (auto state = app.states().calendar) state->refresh_requests.fetch_add(1);
}

void cancel_scheduled_recording(shell::App&) {}

void on_calendar_prompt_click(shell::App& app, const std::string& event_key) {
  bool held = false;
  if (auto state = app.states().calendar) {
    velto_base::sync::LockGuard lock(state->prompt_lock);
    held = state->shown_prompt_key == event_key;
  }
  velto_base::logging::info("velto_app::calendar", "calendar prompt clicked", {{"held", held}});
  if (auto shown = window_lifecycle::show_main_window(app, window_lifecycle::AppPage::MeetingsRecorder); !shown) {
    velto_base::logging::warn("velto_app::calendar", "a calendar prompt click could not open the Recorder",
                              {{"err", shown.error()}});
  }
}

}  // namespace velto_app_lib::calendar
