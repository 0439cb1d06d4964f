#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::telephone {

// Telephone numbers, dotted number groups, social security numbers and product codes.
std::optional<std::string> parse_telephone(std::string_view phrase);

// The digits of a spoken number sequence ("double oh seven" -> "007"); nothing when empty.
std::optional<std::string> collect_phone_digits(std::string_view text);

// Optional "plus" country code, then the digits grouped by their count.
std::optional<std::string> format_phone_number(std::string_view t);

}  // namespace itn::en::telephone
