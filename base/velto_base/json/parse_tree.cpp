#include "velto_base/json/parse_tree.hpp"

#include <nlohmann/json.hpp>

namespace velto_base::json {

nlohmann::json parse_tree(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace velto_base::json
