#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::decimal {

// The decimal rule: "one point five" -> "1.5", "five million" -> "5 million".
std::optional<std::string> parse_decimal(std::string_view phrase);

// The decimal reading of a lowercase text: sign, whole part, "point", fraction words.
std::optional<std::string> parse_decimal_number(std::string_view s);

}  // namespace itn::en::decimal
