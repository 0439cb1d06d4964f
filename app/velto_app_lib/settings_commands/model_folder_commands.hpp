#pragma once
// Settings › Models › "Add from a folder…": the folder dialog and its check, then keeping the
// pins the user confirmed (settings/added_models.hpp).
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_model_folder_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
