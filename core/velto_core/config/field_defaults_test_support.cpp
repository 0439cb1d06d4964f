#include "velto_core/config/field_defaults_test_support.hpp"

#include "velto_base/json/parse_tree.hpp"
#include "velto_core/config/migrate.hpp"

namespace velto_core::config::defaults_tests {

std::vector<std::pair<std::string, std::string>> field_defaults_as_text() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : migrate::current_field_defaults()) {
    out.emplace_back(key, velto_base::json::dump_tree(value));
  }
  return out;
}

}  // namespace velto_core::config::defaults_tests
