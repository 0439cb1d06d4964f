/*
 * Registers commands that report the build's identity, give a fixed answer on reduced transparency
 * and restart the program. A restart is refused with a message while a recording is active;
 * otherwise it sets a flag and asks the shell to exit.
 */
#include "velto_app_lib/settings_commands/recording_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::settings_commands {

namespace {
namespace json = velto_base::json;
// The JSON names on the left are what the command's caller reads, so renaming a member must leave
// them as they are.
constexpr auto kAppInfo = json::Fields{json::req("version", &AppInfo::version), json::req("gitSha", &AppInfo::git_sha),
                                       json::req("buildTimestamp", &AppInfo::build_timestamp)};
}  // namespace

AppInfo app_info() { return AppInfo{std::string(context::kVersion), std::string(context::git_revision()), std::string(context::build_time())}; }

void register_app_info_commands(commands::Registry& r) {
  using commands::Done;
  r.add<AppInfo>("get_app_info", [](shell::App&) -> std::expected<AppInfo, std::string> { return app_info(); });
  // No desktop setting for less transparency is read on this platform.
  r.add<bool>("get_reduce_transparency_preferred", [](shell::App&) -> std::expected<bool, std::string> { return false; });
  r.add<Done>("restart_velto", [](shell::App& app) -> std::expected<Done, std::string> {
    if (services::is_recording_active(app)) return std::unexpected(std::string("Finish the meeting or dictation first."));
    // The run loop's exit does the usual clean-up, then starts the program again from its path.
    app.process().restart_after_exit.store(true);
    // The flag has to be set before this call, as the run loop acts on it on the way out.
    app.shell().exit(0);
    return Done{};
  });
}

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_RECORD(velto_app_lib::settings_commands::AppInfo, "struct AppInfo", velto_app_lib::settings_commands::kAppInfo)
