#include "velto_platform/desktop/json_text.hpp"

#include <nlohmann/json.hpp>

namespace velto_platform::desktop {

nlohmann::json parse_json(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace velto_platform::desktop
