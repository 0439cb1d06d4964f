/*
 * Builds a local route with a gateway of its own, and wraps either kind of route in a binding
 * whose context budget comes from that route.
 */
#include "velto_core/llm/notes_binding.hpp"

namespace velto_core::llm {

LocalNotesRoute local_notes_route(std::shared_ptr<void> runner, local_runtime::LaunchPlan plan, std::string model_id) {
  LocalNotesRoute route;
  route.model_id = std::move(model_id);
  route.plan = std::move(plan);
  route.runner = std::move(runner);
  route.gateway = std::make_shared<ChatGateway>();
  return route;
}

NotesModelBinding notes_model_binding(NotesRoute route, std::any ladder) {
  NotesModelBinding b;
  if (const auto* local = std::get_if<LocalNotesRoute>(&route)) {
    b.context_budget = local->plan.ctx_override.value_or(16384);
  } else {
    b.context_budget = std::get<ProviderNotesRoute>(route).context_tokens;
  }
  // Moved only after the budget is read, because local points into route.
  b.route = std::move(route);
  b.ladder = std::move(ladder);
  b.clock = [] { return velto_base::clock::real_clock().monotonic(); };
  b.progress = [] {};
  return b;
}

}  // namespace velto_core::llm
