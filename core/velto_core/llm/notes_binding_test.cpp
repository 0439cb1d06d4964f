/*
 * Checks where the binding's context budget comes from: the plan's override, the 16384 default or
 * the provider's token count.
 */
#include "velto_core/llm/notes_binding.hpp"

#include <gtest/gtest.h>

namespace velto_core::llm {
namespace {

TEST(NotesBinding, ContextBudget) {
  local_runtime::LaunchPlan plan;
  EXPECT_EQ(notes_model_binding(local_notes_route(nullptr, plan, "m"), {}).context_budget, 16384u);
  plan.ctx_override = 8192;
  auto local = notes_model_binding(local_notes_route(nullptr, plan, "m"), std::string("ladder"));
  EXPECT_EQ(local.context_budget, 8192u);
  // The cast throws unless the ladder still holds exactly a std::string, so its type is checked
  // too.
  EXPECT_EQ(std::any_cast<std::string>(local.ladder), "ladder");
  EXPECT_TRUE(std::get<LocalNotesRoute>(local.route).gateway);
  ProviderNotesRoute provider{hosted_provider_config(config::CloudProvider::OpenAi, "gpt-5.6-luna", 1000), {1, 6}, 32768};
  EXPECT_EQ(notes_model_binding(provider, {}).context_budget, 32768u);
}

}  // namespace
}  // namespace velto_core::llm
