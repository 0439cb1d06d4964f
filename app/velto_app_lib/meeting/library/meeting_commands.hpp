#pragma once
// The meeting library's interface commands: listing and reading meetings, their filing,
// descriptions and action items, copying and deleting them.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::meeting::library {

void add_meeting_library_commands(commands::Registry& registry);

}  // namespace velto_app_lib::meeting::library
