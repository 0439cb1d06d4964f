#pragma once
// The live meeting's commands: start, stop, pause and resume, and the meeting level test.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::meeting::live {

void add_live_meeting_commands(commands::Registry& registry);

}  // namespace velto_app_lib::meeting::live
