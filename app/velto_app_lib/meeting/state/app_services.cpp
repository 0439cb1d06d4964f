/*
 * Keeps the meeting side's services under the state's lock and hands out shared pointers, so a
 * reader's services stay alive when others replace them.
 */
#include "velto_app_lib/meeting/state/app_services.hpp"

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting {

void set_meeting_app_services(MeetingState& state, std::shared_ptr<const MeetingAppServices> services) {
  velto_base::sync::LockGuard lock(state.lock);
  state.services = std::move(services);
}

std::shared_ptr<const MeetingAppServices> meeting_app_services(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return nullptr;
  velto_base::sync::LockGuard lock(state->lock);
  return state->services;
}

}  // namespace velto_app_lib::meeting
