#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "itn/text.hpp"

namespace itn::en::date {

// The date rule: quarters, eras, decades, day-of-month, month-and-year and bare years.
std::optional<std::string> parse_date(std::string_view phrase);

// A spoken year in a lowercase text ("nineteen oh five" -> 1905).
std::optional<text::Int> parse_year(std::string_view lowered);

// True when the lowercase word is one of the twelve full month names.
bool month_name(std::string_view word);

}  // namespace itn::en::date
