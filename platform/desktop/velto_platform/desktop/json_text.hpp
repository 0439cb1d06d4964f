#pragma once
// JSON text to and from trees, compiled once for the desktop backends: the library's parser and
// writer are what its users would otherwise each spend their compile time on.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velto_platform::desktop {

// The tree, or a discarded value when the text is not JSON; never throws.
nlohmann::json parse_json(std::string_view text);
// Compact text. Invalid UTF-8 throws unless `replace_invalid`, which writes U+FFFD instead.
std::string json_text(const nlohmann::json& value, bool replace_invalid = false);

}  // namespace velto_platform::desktop
