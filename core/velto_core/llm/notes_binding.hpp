#pragma once
// The one record the meeting-notes job works with: its route (the local model server or a
// provider), its pass settings and its context budget.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "velto_base/clock/clock.hpp"
#include "velto_core/llm/error.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/provider.hpp"

namespace velto_core::llm {

struct LocalNotesRoute {
  std::string model_id;
  local_runtime::LaunchPlan plan;
  std::shared_ptr<void> runner;  // the notes job's local model runner, kept as given
  std::shared_ptr<ChatGateway> gateway;
  // For the notes job's own use.
  std::uint64_t counter_a = 0;
  std::uint64_t counter_b = 0;
  std::uint32_t value = 0;
  std::optional<std::uint8_t> byte;
};

struct ProviderNotesRoute {
  ProviderConfig provider;
  ModelPrices prices;
  std::uint32_t context_tokens = 16384;
};

using NotesRoute = std::variant<LocalNotesRoute, ProviderNotesRoute>;

struct NotesModelBinding {
  NotesRoute route;
  std::any ladder;  // the pass ladder, interpreted by the notes job alone
  std::uint32_t context_budget = 16384;
  std::function<velto_base::clock::MonoTime()> clock;
  std::function<void()> progress;
  std::string text_a;
  std::string text_b;
  bool flag = false;
};

LocalNotesRoute local_notes_route(std::shared_ptr<void> runner, local_runtime::LaunchPlan plan, std::string model_id);
NotesModelBinding notes_model_binding(NotesRoute route, std::any ladder);

}  // namespace velto_core::llm
