#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::word {

// Letters followed by a number ("B twelve" -> "B12"), or a number followed by one
// punctuation mark ("five," -> "5 ,").
std::optional<std::string> parse_word(std::string_view phrase);

}  // namespace itn::en::word
