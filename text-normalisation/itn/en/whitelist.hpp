#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::whitelist {

// Fixed spoken forms with a known spelling ("r t x" -> "RTX", "doctor" -> "dr.").
std::optional<std::string> parse_whitelist(std::string_view phrase);

}  // namespace itn::en::whitelist
