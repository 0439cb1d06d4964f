/*
 * Turns the defaults list into text and reads the default record back with chosen members removed,
 * so that callers see only strings and records, no JSON trees.
 */
#include "velto_core/config/field_defaults_test_support.hpp"

#include "velto_base/json/tree.hpp"
#include "velto_core/config/migrate.hpp"

namespace velto_core::config::defaults_tests {

std::vector<std::pair<std::string, std::string>> field_defaults_as_text() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : migrate::current_field_defaults()) {
    out.emplace_back(key, velto_base::json::dump_tree(value));
  }
  return out;
}

velto_base::json::Result<AppConfig> read_defaults_without(std::span<const std::string_view> keys) {
  auto tree = velto_base::json::tree_of(config_defaults());
  // Erasing a key that the tree lacks does nothing, so a misspelt name leaves the record whole.
  for (const auto key : keys) tree.erase(std::string(key));
  return velto_base::json::read_tree<AppConfig>(tree);
}

}  // namespace velto_core::config::defaults_tests
