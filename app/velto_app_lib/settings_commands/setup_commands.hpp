#pragma once
// The first-run setup's commands: where setup stands, its progress and name, its signals, the
// facts that personalise its screens, and the way back to its try-out screen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::settings_commands {

// What the globe key is set to do; this platform has none.
enum class GlobeKeySetting : std::uint8_t { DoNothing, Other, Unknown, NotApplicable };

// What the setup's name and keys screens start from.
struct SetupFacts {
  std::optional<std::string> first_name;
  GlobeKeySetting globe_key = GlobeKeySetting::NotApplicable;
  bool temporary_location = false;
};

void register_setup_commands(commands::Registry& registry);

// The first name in an operating system's display name: the part after a first comma (a name
// written surname first), its first run of non-space characters, at most 40 characters; none
// when nothing is left.
std::optional<std::string> setup_first_name(std::string_view display_name);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::SetupFacts);
