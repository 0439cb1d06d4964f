#pragma once
// The usage signals of the assistant connection, as the trace sink takes them.
#include <optional>

#include "velto_app_lib/assistant/client_entries.hpp"
#include "velto_app_lib/assistant/tools.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::assistant {

velto_core::telemetry::UsageSignal tool_call_signal(const AssistantToolCall& call);
// None for what the telemetry does not count: a forget, or a failed connect.
std::optional<velto_core::telemetry::UsageSignal> connect_signal(AssistantClient client, AssistantAction action, bool done);

}  // namespace velto_app_lib::assistant
