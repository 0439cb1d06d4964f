#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace itn::en::measure {

// The measure rule: "five kilometers" -> "5 km", "sixty miles per hour" -> "60 mph".
std::optional<std::string> parse_measure(std::string_view phrase);

// A signed number text and a unit symbol from a lowercase text.
std::optional<std::pair<std::string, std::string>> parse_quantity(std::string_view lowered);

// The symbol of a unit text ("kilometer" -> "km").
std::optional<std::string> lookup_unit(std::string_view unit);

}  // namespace itn::en::measure
