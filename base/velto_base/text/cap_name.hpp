#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velto_base::text {

// A user's name for display: trimmed of Unicode white space, cut to 40 characters (scalar
// values, not bytes) and trimmed again at the end; none when nothing is left. An ill-formed
// UTF-8 sequence counts as one character.
std::optional<std::string> cap_name_40_chars(std::string_view name);

}  // namespace velto_base::text
