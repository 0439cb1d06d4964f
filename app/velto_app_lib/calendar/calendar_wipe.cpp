/*
 * Shuts the calendar down ahead of a data wipe: it first stops new work and what is shown or in
 * progress, then clears the provider table and the settings under the account lock.
 */
#include "velto_app_lib/calendar/calendar_wipe.hpp"

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::calendar {

void calendar_prepare_for_wipe(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  // First, so that no watcher round or prompt tick starts anything new meanwhile.
  state->removing_data.store(true);
  withdraw_calendar_prompt(app);
  cancel_scheduled_recording(app);
  (void)abort_calendar_sign_in(*state, std::nullopt);
  // Fetches and the restore check the removing flag under this lock before storing. One that got
  // here earlier has its entry cleared below; a later one sees the flag and drops its result.
  velto_base::sync::LockGuard account_lock(state->account_lock);
  {
    velto_base::sync::LockGuard lock(state->providers_lock);
    state->providers.clear();
  }
  auto settings = app.states().settings;
  if (!settings) return;
  auto cleared = settings::change_settings(*settings, [](velto_core::config::AppConfig& c) {
    c.calendar_accounts.clear();
    c.calendar_muted_series.clear();
  });
  if (!cleared) {
    velto_base::logging::warn("velto_app::calendar", "calendar config not cleared for the wipe", {{"error", cleared.error()}});
  }
}

}  // namespace velto_app_lib::calendar
