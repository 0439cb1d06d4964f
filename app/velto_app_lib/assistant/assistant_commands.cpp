#include "velto_app_lib/assistant/assistant_commands.hpp"

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/shell/app.hpp"

void velto_base::json::Codec<velto_app_lib::assistant::AssistantConnections>::write(
    Writer& w, const velto_app_lib::assistant::AssistantConnections& record) {
  w.raw(velto_app_lib::assistant::assistant_connections_payload(record));
}

namespace velto_app_lib::assistant {

void register_assistant_commands(commands::Registry& registry) {
  registry.add<AssistantConnections>("assistant_connections", [](shell::App& app) -> std::expected<AssistantConnections, std::string> {
    // Before the first open (or without the state) nothing is listening and nobody is connected.
    auto state = app.states().assistant;
    if (!state) return AssistantConnections{};
    return assistant_connections(*state);
  });
}

}  // namespace velto_app_lib::assistant
