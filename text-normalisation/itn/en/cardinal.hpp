#pragma once
// The number grammar: spoken English number words read as values.
#include <optional>
#include <string>
#include <string_view>

#include "itn/text.hpp"

namespace itn::en::cardinal {

// The value of a run of spoken number words; case, surrounding white space and the words
// "a" and "and" do not matter. Nothing when a word fits nowhere or the value overflows.
std::optional<text::Int> parse_cardinal_words(std::string_view text);

// The cardinal rule: the written cardinal of a whole phrase ("minus five" -> "-5").
std::optional<std::string> parse_cardinal(std::string_view phrase);

// The digit of a digit word: o, oh, zero and one to nine.
std::optional<char> digit_word_value(std::string_view word);

// Table look-ups by exact lowercase word.
std::optional<text::Int> ones_word(std::string_view word);
std::optional<text::Int> tens_word(std::string_view word);
std::optional<text::Int> scale_word(std::string_view word);

}  // namespace itn::en::cardinal
