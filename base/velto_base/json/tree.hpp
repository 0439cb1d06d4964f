#pragma once
// Between our strict documents and nlohmann-json trees, for code that edits JSON as a tree
// (settings migration and repair) and then reads it with the record readers.
// Includes nlohmann/json.hpp: include this only where trees are edited.
#include <nlohmann/json.hpp>

#include "velto_base/json/codec.hpp"
#include "velto_base/json/parse_tree.hpp"

namespace velto_base::json {

// The tree as a document without positions (its errors carry none).
Value from_tree(const nlohmann::json& j);
// The document as a tree; of a key given twice, the later value wins.
nlohmann::json to_tree(const Value& v);

template <class T>
[[nodiscard]] Result<T> read_tree(const nlohmann::json& j) {
  return Codec<T>::read(from_tree(j));
}

// The record as its writer writes it, as a tree. The writer must not refuse it.
template <class T>
nlohmann::json tree_of(const T& x) {
  Writer w(Style::Compact);
  Codec<T>::write(w, x);
  auto text = std::move(w).finish();
  return parse_tree(text ? *text : std::string("null"));
}

}  // namespace velto_base::json
