#pragma once
// The interface's commands of the assistant connection.
#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/commands/registry.hpp"

template <>
struct velto_base::json::Codec<velto_app_lib::assistant::AssistantConnections> {
  static void write(Writer& w, const velto_app_lib::assistant::AssistantConnections& record);
};

namespace velto_app_lib::assistant {

void register_assistant_commands(commands::Registry& registry);

}  // namespace velto_app_lib::assistant
