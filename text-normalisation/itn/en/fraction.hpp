#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::fraction {

// The fraction rule: "three quarters" -> "3/4".
std::optional<std::string> parse_fraction(std::string_view phrase);

}  // namespace itn::en::fraction
