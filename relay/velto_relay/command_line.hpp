#pragma once
// The relay program's own command line: "--help" and "--version" as the first argument answer
// and end the program; any other argument is an assistant client's and is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace velto_relay {

// What the program writes on standard output before it ends; none when the relay runs.
std::optional<std::string> relay_command_line_answer(int argc, const char* const* argv, std::string_view version);

}  // namespace velto_relay
