/*
 * Decides from the arguments whether the relay program answers and ends, or runs. Help and version
 * are tried first and give status 0; then an unknown option gives status 2 with the usage text. An
 * empty result tells the caller to start the relay.
 */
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

std::optional<CommandLineAnswer> relay_command_line_answer(int argc, const char* const* argv, std::string_view version) {
  namespace program = velto_base::program;
  if (auto answer = program::help_or_version(argc, argv, kRelayHelp, fmt::format("velto-mcp {}\n", version))) {
    return CommandLineAnswer{std::move(*answer), 0};
  }
  // An option we do not know would otherwise start a relay the caller did not mean.
  if (auto unknown = program::unknown_option(argc, argv, {})) {
    // The caller picks the stream by this status, so a refusal stays off standard output, where a
    // client expects MCP messages.
    return CommandLineAnswer{program::unknown_option_text("velto-mcp", *unknown, kRelayHelp), 2};
  }
  return std::nullopt;
}

}  // namespace velto_relay
