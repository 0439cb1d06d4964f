#pragma once
// What the assistant connection asks of the rest of the application. The parts that answer
// read the assistant's state themselves (the attention items read its repair list), so these
// are defined where the application's commands are put together, not included from there.
#include <string>

#include "velto_core/telemetry/trace_sink_fwd.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::assistant {

// The current trace sink for usage signals; null when there is none this session.
velto_core::telemetry::SharedTraceSink assistant_usage_sink(shell::App& app);
// The repair list changed: the attention items are worked out again.
void assistant_repairs_changed(shell::App& app);
// The user as the meeting library and its Markdown export name them.
std::string assistant_user_name(shell::App& app);

}  // namespace velto_app_lib::assistant
