#pragma once
// What a program of ours answers to "--help" (or "-h") and "--version" as its first argument,
// ending right after, and to an option it does not know: its usage, and a refusal.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velto_base::program {

// `help` and `version` are the texts written on standard output; none for any other start.
std::optional<std::string> help_or_version(int argc, const char* const* argv, std::string_view help,
                                           std::string_view version);

// The first argument that looks like an option ("-…") and is none of `known`; none when every
// option is known. Arguments after a lone "--" are not options.
std::optional<std::string_view> unknown_option(int argc, const char* const* argv, std::initializer_list<std::string_view> known);

// "<program>: unknown option <option>\n" and the usage, for standard error.
std::string unknown_option_text(std::string_view program, std::string_view option, std::string_view usage);

}  // namespace velto_base::program
