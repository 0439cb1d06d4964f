/*
 * Parses TOML text with toml++ and copies the tree into JSON values, with table_tree and tree_of
 * calling each other down the nesting. A syntax error comes back as a value instead of an
 * exception.
 */
#include "velto_app_lib/assistant/toml_reader.hpp"

#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

namespace velto_app_lib::assistant {

namespace json = velto_base::json;

namespace {

json::Value tree_of(const toml::node& node);

json::Value table_tree(const toml::table& table) {
  std::vector<json::Value::Member> members;
  members.reserve(table.size());
  // toml++ keeps a table sorted by key, so members come out in key order and not in the order of
  // the document.
  for (const auto& [key, value] : table) members.push_back({std::string(key.str()), tree_of(value), {}});
  return json::Value::object(std::move(members));
}

// toml++ bounds how deeply values nest, so this recursion is bounded too.
json::Value tree_of(const toml::node& node) {
  if (const auto* table = node.as_table()) return table_tree(*table);
  if (const auto* array = node.as_array()) {
    std::vector<json::Value> items;
    items.reserve(array->size());
    for (const auto& item : *array) items.push_back(tree_of(item));
    return json::Value::array(std::move(items));
  }
  if (const auto* text = node.as_string()) return json::Value::string(text->get());
  return json::Value::null();
}

}  // namespace

std::expected<json::Value, std::string> read_toml(std::string_view text) {
  try {
    const toml::table doc = toml::parse(text);
    return table_tree(doc);
  } catch (const toml::parse_error& e) {
    // Only the description is passed on; the place of the error in the text is dropped. Other
    // exceptions, such as running out of memory, go through to the caller.
    return std::unexpected(std::string(e.description()));
  }
}

}  // namespace velto_app_lib::assistant
