/*
 * Turns the raw argument vector into text to show the user: an answer to a help or version
 * request, or a refusal of a line the program cannot act on. Both functions return none when they
 * have nothing to say, and the start can then go on. Both hand the same usage text to the shared
 * program helpers, and neither writes to a stream itself.
 */
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/program/command_line.hpp"

namespace velto_app_lib::startup {

namespace {

constexpr std::string_view kHelp =
    "Usage: velto_app [--background]\n"
    "       velto_app --dictate toggle|start|stop|cancel\n"
    "       velto_app --meeting toggle\n"
    "       velto_app --add-model <model id> <folder>\n"
    "       velto_app --mcp\n"
    "       velto_app --help | --version\n"
    "\n"
    "Velto: dictation into the focused application, meetings recorded and transcribed with\n"
    "notes, and the stored meetings for AI assistants. One Velto runs per user; a second start\n"
    "brings its window forward.\n"
    "\n"
    "  --background  start without showing the window, as the login entry does\n"
    "  --dictate     start or stop a dictation in the running Velto, as the dictate key does\n"
    "                (toggle); start one unless one records; stop the one that records;\n"
    "                cancel it. For the desktop's own shortcut settings; Velto starts first\n"
    "                when it is not running\n"
    "  --meeting     start a meeting, or stop the one that records (toggle)\n"
    "  --add-model   check a model's files in a folder of yours, show their sizes and SHA-256\n"
    "                to compare with the model hub's, and on your yes keep them as the model\n"
    "                (ids: nemotron-speech-streaming-en-0.6b, parakeet-tdt-0.6b-v3-int8-prs, and\n"
    "                the local cleanup and notes models of Settings › Models)\n"
    "  --mcp         run the assistant relay on standard input and output (as velto-mcp)\n"
    "  --help        show this and exit\n"
    "  --version     show the version and exit\n";

}  // namespace

std::optional<std::string> command_line_answer(int argc, const char* const* argv) {
  return velto_base::program::help_or_version(argc, argv, kHelp, build_line() + "\n");
}

std::optional<std::string> command_line_refusal(int argc, const char* const* argv) {
  // Skips the program name, so argc 3 gives two arguments; with argc 0 nothing is skipped and the
  // range stays empty instead of running backwards.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto action = launch_action(args);
  // launch_action passes over options it does not know, so "--dictate fly" is refused here, while
  // a stray option beside a valid action is left to the next check.
  if (!action) return "velto_app: " + action.error() + " (velto_app --help says more)\n";
  // An option nobody reads would start Velto as if it were not there.
  if (auto unknown = velto_base::program::unknown_option(argc, argv, {"--background", "--dictate", "--meeting"})) {
    return velto_base::program::unknown_option_text("velto_app", *unknown, kHelp);
  }
  // None covers a plain start and a valid action alike; a caller that wants the action reads it
  // with launch_action.
  return std::nullopt;
}

}  // namespace velto_app_lib::startup
