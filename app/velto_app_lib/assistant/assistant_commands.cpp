/*
 * Registers the four commands through which the page lists assistant clients and connects them.
 * Each handler fetches the assistant state from the app, hands it with the settings and the app's
 * connect services to a job that does the work, and returns the job's value or error text to the
 * registry. Only the connect command adds something of its own: a log line and, for some results,
 * a usage signal.
 */
#include "velto_app_lib/assistant/assistant_commands.hpp"

#include "velto_app_lib/assistant/app_hooks.hpp"
#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/connect_jobs.hpp"
#include "velto_app_lib/assistant/usage_signals.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::assistant {

namespace {

namespace fields = velto_base::json;

struct ClientActionArgs {
  AssistantClient client = AssistantClient::ClaudeDesktop;
  AssistantAction action = AssistantAction::Connect;
};
// Both fields are required, and a name outside the known clients or actions fails the command
// before its handler runs: client "emacs" or action "open" is refused this way.
constexpr auto kClientActionArgs =
    fields::Fields{fields::req("client", &ClientActionArgs::client),
                   fields::req<records::ChoiceCodec<AssistantAction>>("action", &ClientActionArgs::action)};

}  // namespace

void register_assistant_commands(commands::Registry& registry) {
  registry.add<AssistantConnections>("assistant_connections", [](shell::App& app) -> std::expected<AssistantConnections, std::string> {
    // Before the first open (or without the state) nothing is listening and nobody is connected.
    auto state = app.states().assistant;
    // An empty record rather than an error, unlike the other three commands, which fail when the
    // state is absent.
    if (!state) return AssistantConnections{};
    return assistant_connections(*state);
  });
  using Views = std::vector<AssistantConnectionView>;
  registry.add<Views>("assistant_clients", [](shell::App& app) -> std::expected<Views, std::string> {
    auto state = commands::need_state(app.states().assistant, "state", "assistant_clients");
    if (!state) return std::unexpected(state.error());
    // The settings go in as a plain pointer, which is null when the program holds none.
    return assistant_clients_job(*state, app.states().settings.get(), app_connect_services(app));
  });
  registry.add<ClientActionArgs, ConnectPlan>(
      "assistant_connect_plan", kClientActionArgs, [](shell::App& app, ClientActionArgs a) -> std::expected<ConnectPlan, std::string> {
        auto state = commands::need_state(app.states().assistant, "state", "assistant_connect_plan");
        if (!state) return std::unexpected(state.error());
        // Takes the same client and action as the connect command, but leaves no log line or usage
        // signal.
        return connect_plan_job(*state, app.states().settings.get(), app_connect_services(app), a.client, a.action);
      });
  registry.add<ClientActionArgs, AssistantConnectionView>(
      "assistant_connect", kClientActionArgs, [](shell::App& app, ClientActionArgs a) -> std::expected<AssistantConnectionView, std::string> {
        auto state = commands::need_state(app.states().assistant, "state", "assistant_connect");
        if (!state) return std::unexpected(state.error());
        // The result is kept rather than returned at once, because the log line and the signal
        // below both depend on whether it succeeded.
        auto view = assistant_connect_job(*state, app.states().settings.get(), app_connect_services(app), a.client, a.action);
        velto_base::logging::info("velto_app::assistant", "assistant connect",
                                  {{"client", client_text(a.client)}, {"action", records::choice_name(a.action)}, {"outcome", view ? "done" : "failed"}});
        // Empty for a failed job and for the forget action even when it succeeds, so neither is
        // counted. The sink can also be null, and then the signal is dropped.
        if (auto signal = connect_signal(a.client, a.action, view.has_value())) {
          if (auto sink = assistant_usage_sink(app)) sink->record_usage_signal(*signal);
        }
        // On failure this carries the job's error text to the page; the log line above says only
        // "failed".
        return view;
      });
}

}  // namespace velto_app_lib::assistant
