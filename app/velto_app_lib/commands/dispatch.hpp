#pragma once
// The bridge's core side: every call of a page arrives here. Shell operations are checked
// against the grants; the program's own commands are the registry's. Both run on the runtime's
// workers.
#include <memory>

#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::commands {

class Registry;

void dispatch(std::shared_ptr<const Registry> commands, shell::App& app, velto_platform::desktop::PageCall call,
              velto_platform::desktop::PageReply reply);

}  // namespace velto_app_lib::commands
