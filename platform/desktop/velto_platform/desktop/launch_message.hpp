#pragma once
// The line a later launch sends to the running instance: {"args": [...], "cwd": "..."}. Kept
// apart from the socket code so that only this file compiles the JSON library.
#include <optional>
#include <string>
#include <string_view>

#include "velto_platform/desktop/single_instance.hpp"

namespace velto_platform::desktop {

// The message with its line feed; invalid UTF-8 is replaced.
std::string launch_message(const SecondLaunch& launch);
// Nothing unless the line is a JSON object; members of the wrong type are skipped.
std::optional<SecondLaunch> read_launch_message(std::string_view line);

}  // namespace velto_platform::desktop
