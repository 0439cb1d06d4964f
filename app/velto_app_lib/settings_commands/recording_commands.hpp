#pragma once
#include "velto_base/json/codec.hpp"
#include <string>

// The dictation's answer to its no-sound countdown; the meeting's recording controls live with
// the meeting side.
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

void register_recording_commands(commands::Registry& registry);

// The program's facts and its restart: get_app_info, get_reduce_transparency_preferred and
// restart_velto.
void register_app_info_commands(commands::Registry& registry);
// {version, gitSha, buildTimestamp} of this build.
struct AppInfo {
  std::string version;
  std::string git_sha;
  std::string build_timestamp;
};
AppInfo app_info();

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::AppInfo);
