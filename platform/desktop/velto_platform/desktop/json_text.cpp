#include "velto_platform/desktop/json_text.hpp"

#include <nlohmann/json.hpp>

namespace velto_platform::desktop {

std::string json_text(const nlohmann::json& value, bool replace_invalid) {
  return value.dump(-1, ' ', false,
                    replace_invalid ? nlohmann::json::error_handler_t::replace : nlohmann::json::error_handler_t::strict);
}

}  // namespace velto_platform::desktop
