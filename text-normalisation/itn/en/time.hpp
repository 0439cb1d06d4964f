#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "itn/text.hpp"

namespace itn::en::time {

// The time rule: "quarter to five p m" -> "04:45 p.m.".
std::optional<std::string> parse_time(std::string_view phrase);

// Hour and minute padded to two digits, then the meridiem and the zone when present.
std::string format_clock(text::Int hour, text::Int minute, std::string_view meridiem, std::string_view zone);

}  // namespace itn::en::time
