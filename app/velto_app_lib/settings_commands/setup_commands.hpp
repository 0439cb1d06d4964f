#pragma once
// The first-run setup's commands: where setup stands, its progress and name, its signals, the
// facts that personalise its screens, and the way back to its try-out screen.
#include <optional>
#include <string>
#include <string_view>

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_setup_commands(commands::Registry& registry);

// The first name in an operating system's display name: the part after a first comma (a name
// written surname first), its first run of non-space characters, at most 40 characters; none
// when nothing is left.
std::optional<std::string> setup_first_name(std::string_view display_name);

}  // namespace velto_app_lib::settings_commands
