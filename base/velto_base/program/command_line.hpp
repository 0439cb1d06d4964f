#pragma once
// What a program of ours answers to "--help" (or "-h") and "--version" as its first argument,
// ending right after; any other start goes on as usual.
#include <optional>
#include <string>
#include <string_view>

namespace velto_base::program {

// `help` and `version` are the texts written on standard output; none for any other start.
std::optional<std::string> help_or_version(int argc, const char* const* argv, std::string_view help,
                                           std::string_view version);

}  // namespace velto_base::program
