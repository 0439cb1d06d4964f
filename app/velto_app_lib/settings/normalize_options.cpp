/*
 * Builds the normaliser's options while settings_lock is held, so code changing the settings under
 * that lock cannot interfere halfway through.
 */
#include "velto_app_lib/settings/normalize_options.hpp"

#include "velto_base/sync/mutex.hpp"
#include "velto_core/normalize/options.hpp"

namespace velto_app_lib::settings {

velto_core::normalize::NormalizeOptions normalize_options_from_settings(AppState& state) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  return velto_core::normalize::normalize_options_from_settings(state.config);
}

}  // namespace velto_app_lib::settings
