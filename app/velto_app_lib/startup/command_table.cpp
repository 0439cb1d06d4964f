/*
 * Gathers the commands of the program by passing one empty registry through the registration
 * function of each topic, then hands the filled registry to the caller. It also defines three
 * functions of the assistant namespace that forward to the services, the attention state and the
 * meeting library.
 */
#include "velto_app_lib/startup/command_table.hpp"

#include "velto_app_lib/assistant/app_hooks.hpp"
#include "velto_app_lib/assistant/assistant_commands.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_commands.hpp"
#include "velto_app_lib/credits/credits_catalog.hpp"
#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/level_meter/level_meter_commands.hpp"
#include "velto_app_lib/meeting/library/meeting_commands.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/live/live_commands.hpp"
#include "velto_app_lib/paste_check/paste_check.hpp"
#include "velto_app_lib/permissions/system_pane.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/updater/updater_commands.hpp"
#include "velto_app_lib/usage/usage_summary.hpp"
#include "velto_app_lib/window_lifecycle/window_commands.hpp"

namespace velto_app_lib::assistant {

// Reads the sink in force at the moment of the call. A change of the telemetry setting replaces
// it, so ask again rather than keep the result; the services must already be set in the app's
// states.
velto_core::telemetry::SharedTraceSink assistant_usage_sink(shell::App& app) {
  return app.states().services->sink();
}

void assistant_repairs_changed(shell::App& app) { attention::refresh_attention(app); }

std::string assistant_user_name(shell::App& app) { return meeting::library::meeting_user_name(app); }

}  // namespace velto_app_lib::assistant

namespace velto_app_lib::startup {

// Builds a new registry on every call. A topic missing from this list leaves its commands without
// a body, and they then answer with their feature's unavailable sentence, which the table test
// accepts, so that test does not catch the omission.
commands::Registry application_commands() {
  commands::Registry registry;
  window_lifecycle::add_window_commands(registry);
  level_meter::add_level_meter_commands(registry);
  settings_commands::register_settings_commands(registry);
  assistant::register_assistant_commands(registry);
  updater::register_updater_commands(registry);
  attention::register_attention_commands(registry);
  paste_check::register_paste_check_commands(registry);
  usage::register_usage_commands(registry);
  diagnostics::add_diagnostics_commands(registry);
  calendar::register_calendar_commands(registry);
  meeting::library::add_meeting_library_commands(registry);
  meeting::live::add_live_meeting_commands(registry);
  permissions::register_permission_commands(registry);
  credits::add_credits_commands(registry);
  return registry;
}

}  // namespace velto_app_lib::startup
