#pragma once
// For tests only: the defaults list with each value written as JSON text, for tests that check
// the list without editing trees (nlohmann-json's header alone costs them a second and a half).
#include <string>
#include <utility>
#include <vector>

namespace velto_core::config::defaults_tests {

// current_field_defaults(), in its order, each value as compact JSON text.
std::vector<std::pair<std::string, std::string>> field_defaults_as_text();

}  // namespace velto_core::config::defaults_tests
