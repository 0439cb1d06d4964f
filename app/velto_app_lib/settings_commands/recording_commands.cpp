#include "velto_app_lib/settings_commands/recording_commands.hpp"

#include <cstdint>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::settings_commands {
namespace {

struct EpochArgs {
  std::uint64_t epoch = 0;
};
constexpr auto kEpochArgs = velto_base::json::Fields{velto_base::json::req("epoch", &EpochArgs::epoch)};

}  // namespace

void register_recording_commands(commands::Registry& r) {
  // The dictation's no-sound watch takes the epoch on its next pass and acts only when it is
  // the countdown's own, so a stale click never cancels a later countdown.
  r.add<EpochArgs, commands::Done>("keep_recording", kEpochArgs,
                                   [](shell::App& app, EpochArgs a) -> std::expected<commands::Done, std::string> {
                                     dictation::keep_recording(app, a.epoch);
                                     return commands::Done{};
                                   });
}

}  // namespace velto_app_lib::settings_commands
