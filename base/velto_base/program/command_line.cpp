/*
 * Answers questions about the command line without printing or exiting: the caller gets text or
 * nothing and acts on it.
 */
#include "velto_base/program/command_line.hpp"

#include <algorithm>

namespace velto_base::program {

std::optional<std::string> help_or_version(int argc, const char* const* argv, std::string_view help,
                                           std::string_view version) {
  // Only the first argument is looked at, so "run --help" gives nothing.
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--version") return std::string(version);
  if (first == "--help" || first == "-h") return std::string(help);
  return std::nullopt;
}

std::optional<std::string_view> unknown_option(int argc, const char* const* argv, std::initializer_list<std::string_view> known) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return std::nullopt;
    // A lone "-" is too short to be an option and passes as a plain argument.
    if (arg.size() < 2 || arg.front() != '-') continue;
    // The whole argument must match: with "--out" known, "--out=x" is still returned as unknown.
    // The view points into argv.
    if (std::find(known.begin(), known.end(), arg) == known.end()) return arg;
  }
  return std::nullopt;
}

std::string unknown_option_text(std::string_view program, std::string_view option, std::string_view usage) {
  std::string out(program);
  out += ": unknown option ";
  out += option;
  out += "\n\n";
  out += usage;
  return out;
}

}  // namespace velto_base::program
