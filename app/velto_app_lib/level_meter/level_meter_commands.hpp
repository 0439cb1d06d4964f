#pragma once
// The interface's commands of the microphone level test.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::level_meter {

void add_level_meter_commands(commands::Registry& registry);

}  // namespace velto_app_lib::level_meter
