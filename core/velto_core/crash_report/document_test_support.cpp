/*
 * Lookups that let tests chain through missing members, plus a one-call parse, redact and dump of
 * a document.
 */
#include "velto_core/crash_report/document_test_support.hpp"

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_core/crash_report/redact_secrets.hpp"

namespace velto_core::crash_report {

const velto_base::json::Value& member(const velto_base::json::Value& object, std::string_view key) {
  // Static because the caller gets a reference, which must stay valid after the return.
  static const velto_base::json::Value absent;
  const velto_base::json::Value* v = object.find(key);
  return v ? *v : absent;
}

std::optional<bool> flag(const velto_base::json::Value& object, std::string_view key) {
  const auto& v = member(object, key);
  // A missing or non-boolean member gives nullopt, so it equals neither true nor false.
  return v.is_bool() ? std::optional<bool>(v.as_bool()) : std::nullopt;
}

std::string redacted_document(std::string_view text) {
  auto tree = velto_base::json::parse_tree(text);
  redact_secret_values(tree);
  return velto_base::json::dump_tree(tree);
}

}  // namespace velto_core::crash_report
