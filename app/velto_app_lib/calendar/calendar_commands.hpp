#pragma once
// The interface's calendar commands, and the link of the live meeting to a calendar event.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::calendar {

void register_calendar_commands(commands::Registry& registry);
// Links the live meeting to one of the calendar's events, or to none.
void add_meeting_link_command(commands::Registry& registry);

}  // namespace velto_app_lib::calendar
