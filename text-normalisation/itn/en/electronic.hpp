#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::electronic {

// Spoken e-mail addresses, web addresses with a spoken prefix, and dotted names.
std::optional<std::string> parse_electronic(std::string_view phrase);

// The written form of spoken host or path words ("file name dot txt" -> "filename.txt").
std::string convert_spoken_address(std::string_view text);

// The top-level domains an address may end with (com, net, org, co, uk, io, ...).
bool is_top_level_domain(std::string_view lowercase_word);

}  // namespace itn::en::electronic
