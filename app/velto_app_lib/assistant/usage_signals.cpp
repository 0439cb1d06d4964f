/*
 * Turns a tool call or a connection action into the telemetry's own signal types, or into nothing
 * where it is not counted.
 */
#include "velto_app_lib/assistant/usage_signals.hpp"

namespace velto_app_lib::assistant {

namespace tel = velto_core::telemetry;

// The casts carry over bare numbers: GetTranscript is 2 here and must be 2 there. An enumerator
// added or moved on one side only would still compile and be counted under a wrong name.
tel::UsageSignal tool_call_signal(const AssistantToolCall& call) {
  // The tool and outcome sets are the telemetry's, in the same order.
  return tel::UsageSignal{
      tel::UsageSignal::ToolCall{static_cast<tel::AssistantTool>(call.tool), static_cast<tel::ToolOutcome>(call.outcome), call.client}};
}

std::optional<tel::UsageSignal> connect_signal(AssistantClient client, AssistantAction action, bool done) {
  // This holds for each action, so a failed remove or repair yields no signal either.
  if (!done) return std::nullopt;
  switch (action) {
    case AssistantAction::Connect: return tel::UsageSignal{tel::UsageSignal::Connect{client, tel::ConnectResult::Connected}};
    case AssistantAction::Remove: return tel::UsageSignal{tel::UsageSignal::Connect{client, tel::ConnectResult::Removed}};
    case AssistantAction::Repair: return tel::UsageSignal{tel::UsageSignal::Connect{client, tel::ConnectResult::Repaired}};
    case AssistantAction::Reconnect: return tel::UsageSignal{tel::UsageSignal::Connect{client, tel::ConnectResult::Reconnected}};
    case AssistantAction::Forget: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velto_app_lib::assistant
