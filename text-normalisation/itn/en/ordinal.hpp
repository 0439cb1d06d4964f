#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "itn/text.hpp"

namespace itn::en::ordinal {

// The ordinal rule: "twenty first" -> "21st".
std::optional<std::string> parse_ordinal(std::string_view phrase);

// Digits of a non-negative number followed by st, nd, rd or th.
std::string with_suffix(text::Int n);

}  // namespace itn::en::ordinal
