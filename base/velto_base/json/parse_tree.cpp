/*
 * Wraps nlohmann-json's parsing and dumping in three plain functions that differ in how failure
 * reaches the caller.
 */
#include "velto_base/json/parse_tree.hpp"

#include <nlohmann/json.hpp>

namespace velto_base::json {

// The `false` turns exceptions off, which is why bad text yields a discarded value here.
nlohmann::json parse_tree(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

std::expected<nlohmann::json, std::string> parse_tree_or_message(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string dump_tree(const nlohmann::json& tree, int indent, bool replace_invalid) {
  return tree.dump(indent, ' ', false,
                   replace_invalid ? nlohmann::json::error_handler_t::replace : nlohmann::json::error_handler_t::strict);
}

}  // namespace velto_base::json
