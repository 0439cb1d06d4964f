/*
 * Registers the start and stop commands of the level monitor. Start hands the app's audio platform
 * to the monitor and passes a refusal back as the command's own error, while stop drops the result
 * of take_level_monitor, so it reports success whatever that returned.
 */
#include "velto_app_lib/level_meter/level_meter_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::level_meter {

void add_level_meter_commands(commands::Registry& registry) {
  using commands::Done;
  registry.add<Done>("start_level_monitor", [](shell::App& app) -> std::expected<Done, std::string> {
    auto platform = app.states().machine.get();
    if (!platform || !platform->audio) return std::unexpected(std::string("the mic level monitor is not available this session"));
    if (auto r = start_level_monitor(app, platform->audio); !r) return std::unexpected(r.error());
    return Done{};
  });
  registry.add<Done>("stop_level_monitor", [](shell::App& app) -> std::expected<Done, std::string> {
    (void)take_level_monitor(app);
    return Done{};
  });
}

}  // namespace velto_app_lib::level_meter
