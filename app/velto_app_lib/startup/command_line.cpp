#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "velto_app_lib/startup/startup.hpp"

namespace velto_app_lib::startup {

std::optional<std::string> command_line_answer(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--version") return build_line() + "\n";
  if (first == "--help" || first == "-h") {
    return fmt::format(
        "Usage: {0} [--background]\n"
        "       {0} --mcp\n"
        "       {0} --help | --version\n"
        "\n"
        "Velto: dictation into the focused application, meetings recorded and transcribed with\n"
        "notes, and the stored meetings for AI assistants. One Velto runs per user; a second start\n"
        "brings its window forward.\n"
        "\n"
        "  --background  start without showing the window, as the login entry does\n"
        "  --mcp         run the assistant relay on standard input and output (as velto-mcp)\n"
        "  --help        show this and exit\n"
        "  --version     show the version and exit\n",
        "velto_app");
  }
  return std::nullopt;
}

}  // namespace velto_app_lib::startup
