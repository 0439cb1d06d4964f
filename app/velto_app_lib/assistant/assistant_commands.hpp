#pragma once
// The interface's commands of the assistant connection.
#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/commands/registry.hpp"

namespace velto_app_lib::assistant {

void register_assistant_commands(commands::Registry& registry);

}  // namespace velto_app_lib::assistant
