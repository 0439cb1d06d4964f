#include "velto_app_lib/assistant/assistant_commands.hpp"

#include "velto_app_lib/assistant/app_hooks.hpp"
#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/connect_jobs.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

void velto_base::json::Codec<velto_app_lib::assistant::AssistantConnections>::write(
    Writer& w, const velto_app_lib::assistant::AssistantConnections& record) {
  w.raw(velto_app_lib::assistant::assistant_connections_payload(record));
}

namespace velto_app_lib::assistant {

namespace {

namespace fields = velto_base::json;
namespace tel = velto_core::telemetry;
using commands::RawJson;

struct ClientActionArgs {
  AssistantClient client = AssistantClient::ClaudeDesktop;
  AssistantAction action = AssistantAction::Connect;
};
constexpr auto kClientActionArgs =
    fields::Fields{fields::req("client", &ClientActionArgs::client),
                   fields::req<records::ChoiceCodec<AssistantAction>>("action", &ClientActionArgs::action)};

// The connect's usage signal; the telemetry side counts the four results that change a client.
void record_connect_signal(shell::App& app, AssistantClient client, AssistantAction action, bool done) {
  if (!done || action == AssistantAction::Forget) return;
  auto sink = assistant_usage_sink(app);
  if (!sink) return;
  constexpr tel::ConnectResult kResults[] = {tel::ConnectResult::Connected, tel::ConnectResult::Removed, tel::ConnectResult::Repaired,
                                             tel::ConnectResult::Reconnected};
  sink->record_usage_signal(tel::UsageSignal{tel::UsageSignal::Connect{client, kResults[static_cast<std::size_t>(action)]}});
}

}  // namespace

void register_assistant_commands(commands::Registry& registry) {
  registry.add<AssistantConnections>("assistant_connections", [](shell::App& app) -> std::expected<AssistantConnections, std::string> {
    // Before the first open (or without the state) nothing is listening and nobody is connected.
    auto state = app.states().assistant;
    if (!state) return AssistantConnections{};
    return assistant_connections(*state);
  });
  using Views = std::vector<AssistantConnectionView>;
  registry.add<Views>("assistant_clients", [](shell::App& app) -> std::expected<Views, std::string> {
    auto state = commands::need_state(app.states().assistant, "state", "assistant_clients");
    if (!state) return std::unexpected(state.error());
    return assistant_clients_job(*state, app.states().settings.get(), app_connect_services(app));
  });
  registry.add<ClientActionArgs, RawJson>(
      "assistant_connect_plan", kClientActionArgs, [](shell::App& app, ClientActionArgs a) -> std::expected<RawJson, std::string> {
        auto state = commands::need_state(app.states().assistant, "state", "assistant_connect_plan");
        if (!state) return std::unexpected(state.error());
        auto plan = connect_plan_job(*state, app.states().settings.get(), app_connect_services(app), a.client, a.action);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return RawJson{write_connect_plan(*plan)};
      });
  registry.add<ClientActionArgs, AssistantConnectionView>(
      "assistant_connect", kClientActionArgs, [](shell::App& app, ClientActionArgs a) -> std::expected<AssistantConnectionView, std::string> {
        auto state = commands::need_state(app.states().assistant, "state", "assistant_connect");
        if (!state) return std::unexpected(state.error());
        auto view = assistant_connect_job(*state, app.states().settings.get(), app_connect_services(app), a.client, a.action);
        velto_base::logging::info("velto_app::assistant", "assistant connect",
                                  {{"client", client_text(a.client)}, {"action", records::choice_name(a.action)}, {"outcome", view ? "done" : "failed"}});
        record_connect_signal(app, a.client, a.action, view.has_value());
        return view;
      });
}

}  // namespace velto_app_lib::assistant
