#pragma once
// Reads a TOML document into the JSON value tree: tables become objects, arrays arrays,
// strings strings; numbers, booleans and dates are kept only as present (null), which is all
// that looking up a server entry needs. Anything that is not TOML is refused.
#include <expected>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"

namespace velto_app_lib::assistant {

[[nodiscard]] std::expected<velto_base::json::Value, std::string> read_toml(std::string_view text);

}  // namespace velto_app_lib::assistant
