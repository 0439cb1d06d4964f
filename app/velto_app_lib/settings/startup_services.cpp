/*
 * Returns a copy of the meeting shortcut, read under the settings lock so that a concurrent change
 * cannot disturb it.
 */
#include "velto_app_lib/settings/startup_services.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings {

std::string meeting_shortcut_setting(AppState& state) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  return state.config.meeting_shortcut;
}

}  // namespace velto_app_lib::settings
