#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/program/command_line.hpp"

namespace velto_app_lib::startup {

namespace {

constexpr std::string_view kHelp =
    "Usage: velto_app [--background]\n"
    "       velto_app --mcp\n"
    "       velto_app --help | --version\n"
    "\n"
    "Velto: dictation into the focused application, meetings recorded and transcribed with\n"
    "notes, and the stored meetings for AI assistants. One Velto runs per user; a second start\n"
    "brings its window forward.\n"
    "\n"
    "  --background  start without showing the window, as the login entry does\n"
    "  --mcp         run the assistant relay on standard input and output (as velto-mcp)\n"
    "  --help        show this and exit\n"
    "  --version     show the version and exit\n";

}  // namespace

std::optional<std::string> command_line_answer(int argc, const char* const* argv) {
  return velto_base::program::help_or_version(argc, argv, kHelp, build_line() + "\n");
}

}  // namespace velto_app_lib::startup
