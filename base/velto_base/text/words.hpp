#pragma once
// Words as runs of characters that are not Unicode white space (White_Space property).
#include <cstdint>
#include <string_view>
#include <vector>

namespace velto_base::text {

// The maximal runs of non-white-space characters, in order; an invalid byte counts as a
// non-space character.
std::vector<std::string_view> unicode_words(std::string_view text);
// How many such runs there are.
std::uint32_t count_unicode_words(std::string_view text);
// How many Unicode scalar values (an invalid byte counts as one).
std::uint32_t count_scalars(std::string_view text);
// Whether the text holds only white space (or nothing).
bool is_blank(std::string_view text);

}  // namespace velto_base::text
