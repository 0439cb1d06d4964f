#pragma once
// The bridge's core side: every call of a page arrives here. Shell operations are checked
// against the grants; the program's own commands run on the runtime's workers.
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::commands {

void dispatch(shell::App& app, velto_platform::desktop::PageCall call, velto_platform::desktop::PageReply reply);

}  // namespace velto_app_lib::commands
