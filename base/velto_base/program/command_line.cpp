#include "velto_base/program/command_line.hpp"

namespace velto_base::program {

std::optional<std::string> help_or_version(int argc, const char* const* argv, std::string_view help,
                                           std::string_view version) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--version") return std::string(version);
  if (first == "--help" || first == "-h") return std::string(help);
  return std::nullopt;
}

}  // namespace velto_base::program
