/*
 * Hands out the machine's local profile and combines it with the configured size into one cleanup
 * model. LocalProfileCell gives copies made under its lock, so a reader keeps a whole profile
 * while another thread replaces it.
 */
#include "velto_app_lib/settings/local_profile.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings {

std::optional<LocalProfile> LocalProfileCell::get() const {
  velto_base::sync::LockGuard lock(mutex_);
  return profile_;
}

void LocalProfileCell::put(LocalProfile profile) {
  velto_base::sync::LockGuard lock(mutex_);
  profile_ = std::move(profile);
}

// Reads and replaces under one lock, so no put can slip in between and go unreported, as it could
// with get followed by put.
std::optional<LocalProfile> LocalProfileCell::exchange(LocalProfile profile) {
  velto_base::sync::LockGuard lock(mutex_);
  auto previous = std::move(profile_);
  profile_ = std::move(profile);
  return previous;
}

ProfileInForce profile_in_force(const LocalProfileCell* cell) {
  const auto profile = cell ? cell->get() : std::nullopt;
  if (!profile) {
    return {&velto_core::llm::profile_model_table(velto_core::trace::LocalProfileLevel::Base),
            velto_core::config::LocalCleanupSize::Small};
  }
  return {&velto_core::llm::profile_model_table(profile->level), profile->default_size};
}

velto_core::llm::ModelTableEntry chosen_local_cleanup_model(AppState* state, const LocalProfileCell* cell) {
  std::optional<velto_core::config::LocalCleanupSize> configured;
  // The braces release the settings lock before the cell's lock is taken, so the two are not held
  // together here. Without a state, no size counts as configured.
  if (state) {
    velto_base::sync::LockGuard lock(state->settings_lock);
    configured = state->config.local_cleanup_size;
  }
  const auto profile = profile_in_force(cell);
  return velto_core::llm::local_cleanup_choice(*profile.table, profile.default_size, configured);
}

velto_core::llm::ModelTableEntry chosen_local_cleanup_model(shell::App& app) {
  return chosen_local_cleanup_model(app.states().settings.get(), app.states().local_profile.get());
}

}  // namespace velto_app_lib::settings
