#pragma once
// Text conventions shared by every rule: the checked 128-bit arithmetic that every spoken value
// is computed in, and (through velto_base::text) Unicode lowercase, white space and words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/text/utf8.hpp"

namespace itn::text {

// The rules reach the shared text module as text::lower, text::trim and so on.
using namespace velto_base::text;

// Spoken values are signed 128-bit; every operation on them is checked, and a value that
// would leave the range makes the rule decline.
__extension__ typedef __int128 Int;

std::optional<Int> checked_add(Int a, Int b);
std::optional<Int> checked_mul(Int a, Int b);
std::optional<Int> checked_sub(Int a, Int b);
// Plain decimal digits, with a leading "-" when negative.
std::string to_decimal(Int v);
// Decimal digits padded with zeros to at least `width` characters (after any sign).
std::string to_decimal_padded(Int v, std::size_t width);
// A run of ASCII digits read as a non-negative value; nothing when empty, not all digits,
// or out of range.
std::optional<Int> digits_value(std::string_view digits);

}  // namespace itn::text

