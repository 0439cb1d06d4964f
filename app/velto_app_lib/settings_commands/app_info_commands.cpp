#include "velto_app_lib/settings_commands/recording_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_build/build_time.hpp"
#include "velto_build/revision.hpp"

namespace velto_app_lib::settings_commands {

std::string app_info_json() {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(context::kVersion);
  w.key("gitSha");
  w.string(VELTO_GIT_REVISION);
  w.key("buildTimestamp");
  w.string(VELTO_BUILD_TIME);
  w.end_object();
  return std::move(w).finish().value_or("null");
}

void register_app_info_commands(commands::Registry& r) {
  using commands::Done;
  r.add<commands::RawJson>("get_app_info", [](shell::App&) -> std::expected<commands::RawJson, std::string> {
    return commands::RawJson{app_info_json()};
  });
  // No desktop setting for less transparency is read on this platform.
  r.add<bool>("get_reduce_transparency_preferred", [](shell::App&) -> std::expected<bool, std::string> { return false; });
  r.add<Done>("restart_velto", [](shell::App& app) -> std::expected<Done, std::string> {
    if (maintenance::is_recording_active(app)) return std::unexpected(std::string("Finish the meeting or dictation first."));
    // The run loop's exit does the usual clean-up, then starts the program again from its path.
    app.process().restart_after_exit.store(true);
    app.shell().exit(0);
    return Done{};
  });
}

}  // namespace velto_app_lib::settings_commands
