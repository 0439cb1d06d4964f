#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "itn/text.hpp"

namespace itn::en::money {

// The money rule: dollars and cents, scaled dollar amounts, and won, yen and yuan amounts
// with a scale word.
std::optional<std::string> parse_money(std::string_view phrase);

// A whole amount in a lowercase text, with the spoken-hundreds forms ("fifteen hundred",
// "five twenty").
std::optional<text::Int> parse_money_amount(std::string_view lowered);

// One digit per word ("five two" -> "52"); the empty text gives the empty string.
std::optional<std::string> spoken_digits(std::string_view lowered);

}  // namespace itn::en::money
