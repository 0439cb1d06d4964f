/*
 * Looks up one member and prints it through dump_tree; a tree that is no object counts as lacking
 * the key.
 */
#include "velto_base/json/tree_test_support.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_base::json::test_trees {

std::string member_text(const nlohmann::json& tree, const std::string& key) {
  if (!tree.is_object()) return "<absent>";
  const auto it = tree.find(key);
  return it == tree.end() ? "<absent>" : dump_tree(*it);
}

}  // namespace velto_base::json::test_trees
