/*
 * Answers questions about a JSON text by parsing it afresh on each call and following a JSON
 * pointer. Text that does not parse, a malformed pointer and an absent value all end in the same
 * empty result, so no caller has to catch anything for them.
 */
#include "velto_core/llm/testing/provider_request.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"

namespace velto_core::llm::testing {
namespace {

// Null when absent, also for a pointer that is not well formed.
const nlohmann::json* find(const nlohmann::json& tree, std::string_view pointer) {
  if (tree.is_discarded()) return nullptr;
  // The pointer's constructor throws on text such as "messages", which lacks the leading slash.
  try {
    const nlohmann::json::json_pointer p{std::string(pointer)};
    return tree.contains(p) ? &tree.at(p) : nullptr;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string json_at(std::string_view text, std::string_view pointer) {
  const auto tree = velto_base::json::parse_tree(text);
  // The result points into the tree, so the tree must be a named local that outlives it.
  const auto* value = find(tree, pointer);
  return value ? velto_base::json::dump_tree(*value) : std::string();
}

std::string json_string_at(std::string_view text, std::string_view pointer) {
  const auto tree = velto_base::json::parse_tree(text);
  const auto* value = find(tree, pointer);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::size_t json_size_at(std::string_view text, std::string_view pointer) {
  const auto tree = velto_base::json::parse_tree(text);
  const auto* value = find(tree, pointer);
  return value ? value->size() : 0;
}

}  // namespace velto_core::llm::testing
