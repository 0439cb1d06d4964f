#pragma once
// The table of the program's commands: every topic's commands, gathered once at start-up.
#include "velto_app_lib/commands/registry.hpp"

namespace velto_app_lib::startup {

commands::Registry application_commands();

}  // namespace velto_app_lib::startup
