#include "velto_relay/command_line.hpp"

#include <fmt/format.h>

#include "velto_base/program/command_line.hpp"

namespace velto_relay {

namespace {

constexpr std::string_view kRelayHelp =
    "Usage: velto-mcp\n"
    "       velto-mcp --help | --version\n"
    "\n"
    "The assistant relay of Velto: an MCP server on standard input and output that an assistant\n"
    "client starts. It passes the client's requests to the running Velto while Settings \u203a\n"
    "Assistant access is on, and answers for it while it is away.\n";

}  // namespace

std::optional<std::string> relay_command_line_answer(int argc, const char* const* argv, std::string_view version) {
  return velto_base::program::help_or_version(argc, argv, kRelayHelp, fmt::format("velto-mcp {}\n", version));
}

}  // namespace velto_relay
