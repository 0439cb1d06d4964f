#pragma once
// For tests only: the defaults list and the default record as trees, for tests that check them
// without including nlohmann-json (its header alone costs a test file a second and a half).
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/config/app_config.hpp"

namespace velto_core::config::defaults_tests {

// current_field_defaults(), in its order, each value as compact JSON text.
std::vector<std::pair<std::string, std::string>> field_defaults_as_text();

// The default record as a tree, less the members `keys`, read back as a record. A tree's
// reading errors carry no position.
velto_base::json::Result<AppConfig> read_defaults_without(std::span<const std::string_view> keys);

}  // namespace velto_core::config::defaults_tests
