#include "velto_relay/command_line.hpp"

#include <fmt/format.h>

namespace velto_relay {

std::optional<std::string> relay_command_line_answer(int argc, const char* const* argv, std::string_view version) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--version") return fmt::format("velto-mcp {}\n", version);
  if (first == "--help" || first == "-h") {
    return std::string(
        "Usage: velto-mcp\n"
        "       velto-mcp --help | --version\n"
        "\n"
        "The assistant relay of Velto: an MCP server on standard input and output that an assistant\n"
        "client starts. It passes the client's requests to the running Velto while Settings \u203a\n"
        "Assistant access is on, and answers for it while it is away.\n");
  }
  return std::nullopt;
}

}  // namespace velto_relay
