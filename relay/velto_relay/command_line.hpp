#pragma once
// The relay program's own command line: "--help" and "--version" as the first argument answer
// and end the program; an option it does not know is refused with the usage; any other argument
// is ignored, as an assistant client's.
#include <optional>
#include <string>
#include <string_view>

namespace velto_relay {

struct CommandLineAnswer {
  std::string text;
  // 0: the text goes to standard output; 2: a refusal, for standard error.
  int status = 0;
};

// What the program writes before it ends, and its status; none when the relay runs.
std::optional<CommandLineAnswer> relay_command_line_answer(int argc, const char* const* argv, std::string_view version);

}  // namespace velto_relay
