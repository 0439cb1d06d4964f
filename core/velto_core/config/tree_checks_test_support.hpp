#pragma once
// For tests only: trees written as JSON text and checks on them, compiled once here (gtest would
// print a tree through nlohmann's serializer in every test file).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto_core::config::migrate_tests {

// The tree of JSON text. The parser makes non-negative integers unsigned; they become signed,
// as integer literals in code do, since the upgrade and repair read the two kinds apart.
nlohmann::json tree(std::string_view text);

// The member names written in `spaced`, separated by spaces.
std::vector<std::string> names(std::string_view spaced);

// For EXPECT_PRED_FORMAT2: the trees are equal; both are written out when not.
::testing::AssertionResult same_tree(const char* actual_expr, const char* expected_expr, const nlohmann::json& actual,
                                     const nlohmann::json& expected);
// Each member of `expected` (JSON text) equals the document's; a missing member reads as null.
::testing::AssertionResult has_members(const nlohmann::json& doc, std::string_view expected);
// None of `keys` is a member of the document.
::testing::AssertionResult lacks_members(const nlohmann::json& doc, const std::vector<std::string>& keys);

}  // namespace velto_core::config::migrate_tests
