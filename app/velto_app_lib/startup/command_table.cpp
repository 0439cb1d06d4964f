#include "velto_app_lib/startup/command_table.hpp"

#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"
#include "velto_app_lib/level_meter/level_meter_commands.hpp"
#include "velto_app_lib/window_lifecycle/window_commands.hpp"

namespace velto_app_lib::startup {

commands::Registry application_commands() {
  commands::Registry registry;
  window_lifecycle::add_window_commands(registry);
  level_meter::add_level_meter_commands(registry);
  diagnostics::add_diagnostics_commands(registry);
  return registry;
}

}  // namespace velto_app_lib::startup
