#pragma once
// One compiled copy of nlohmann-json's parser: a file that calls json::parse itself compiles
// the lexer and parser again at full optimisation.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velto_base::json {

// The tree of `text`, or a discarded value when it is not JSON.
nlohmann::json parse_tree(std::string_view text);

}  // namespace velto_base::json
