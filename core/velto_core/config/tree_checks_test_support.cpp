/*
 * Builds JSON trees and name lists from short texts and compares documents with them for the
 * config tests. Expected text goes through the same tree() as a test's own input, so both sides
 * hold signed integers. The member checks gather every mismatch into one assertion result instead
 * of stopping at the first.
 */
#include "velto_core/config/tree_checks_test_support.hpp"

#include <cstdint>

#include "velto_base/json/parse_tree.hpp"

namespace velto_core::config::migrate_tests {

namespace {

using nlohmann::json;

void sign_integers(json& j) {
  if (j.is_number_unsigned()) {
    j = static_cast<std::int64_t>(j.get<std::uint64_t>());
  } else if (j.is_structured()) {
    // Iterating an object visits its values, so nested objects and arrays are converted too; other
    // kinds stay as they are.
    for (auto& item : j) sign_integers(item);
  }
}

std::string text_of(const json& j) {
  return j.is_discarded() ? std::string("<discarded>") : velto_base::json::dump_tree(j);
}

}  // namespace

nlohmann::json tree(std::string_view text) {
  json j = velto_base::json::parse_tree(text);
  EXPECT_FALSE(j.is_discarded()) << "not JSON: " << text;
  sign_integers(j);
  return j;
}

std::vector<std::string> names(std::string_view spaced) {
  std::vector<std::string> out;
  while (!spaced.empty()) {
    const auto end = spaced.find(' ');
    // A space at the very start yields no name, so leading or doubled spaces add no empty entries.
    if (end != 0) out.emplace_back(spaced.substr(0, end));
    // The last name has no space after it. Without this exit, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    spaced.remove_prefix(end + 1);
  }
  return out;
}

::testing::AssertionResult same_tree(const char* actual_expr, const char* expected_expr, const nlohmann::json& actual,
                                     const nlohmann::json& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_expr << " is " << text_of(actual) << ", expected " << expected_expr
                                       << " = " << text_of(expected);
}

::testing::AssertionResult has_members(const nlohmann::json& doc, std::string_view expected) {
  auto result = ::testing::AssertionSuccess();
  bool ok = true;
  const json members = tree(expected);
  // get_ref throws when the document is not an object.
  const auto& have = doc.get_ref<const json::object_t&>();
  for (const auto& [key, value] : members.get_ref<const json::object_t&>()) {
    const auto it = have.find(key);
    const json actual = it == have.end() ? json() : it->second;
    if (actual != value) {
      // Only the first mismatch swaps the success for a failure; later ones append to its message.
      if (ok) result = ::testing::AssertionFailure();
      ok = false;
      result << key << " is " << text_of(actual) << ", expected " << text_of(value) << "; ";
    }
  }
  return result;
}

::testing::AssertionResult lacks_members(const nlohmann::json& doc, const std::vector<std::string>& keys) {
  auto result = ::testing::AssertionSuccess();
  bool ok = true;
  for (const auto& key : keys) {
    // Presence is what counts: a member holding null is still reported.
    if (doc.contains(key)) {
      if (ok) result = ::testing::AssertionFailure();
      ok = false;
      result << key << " is present; ";
    }
  }
  return result;
}

}  // namespace velto_core::config::migrate_tests
