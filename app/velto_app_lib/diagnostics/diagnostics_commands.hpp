#pragma once
// The diagnostics page's commands.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::diagnostics {

void add_diagnostics_commands(commands::Registry& registry);

}  // namespace velto_app_lib::diagnostics
