#pragma once
// The interface's calendar commands.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::calendar {

void register_calendar_commands(commands::Registry& registry);

}  // namespace velto_app_lib::calendar
