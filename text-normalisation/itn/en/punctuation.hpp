#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::punctuation {

// A whole phrase naming a punctuation mark ("question mark" -> "?").
std::optional<std::string> parse_punctuation(std::string_view phrase);

}  // namespace itn::en::punctuation
