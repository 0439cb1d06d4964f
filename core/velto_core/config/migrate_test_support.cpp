/*
 * Builds the documents that the tests feed in and compare against, with current_document as the
 * base that current_document_with changes.
 */
#include "velto_core/config/migrate_test_support.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "velto_core/config/tree_checks_test_support.hpp"

namespace velto_core::config::migrate_tests {

migrate::MigratedConfig migrated(nlohmann::json value) {
  auto r = migrate::migrate_config(std::move(value));
  EXPECT_TRUE(r);
  return r ? std::move(*r) : migrate::MigratedConfig{};
}

nlohmann::json current_document() {
  nlohmann::json doc = nlohmann::json::object();
  for (auto& [key, value] : migrate::current_field_defaults()) doc[key] = std::move(value);
  // Must equal the version that migrate_config stamps, or whole-document comparisons fail.
  doc["version"] = 28;
  return doc;
}

nlohmann::json current_document_with(std::string_view changes) {
  nlohmann::json doc = current_document();
  const nlohmann::json set = tree(changes);
  // Replaces whole members without merging nested objects. The changes must be a JSON object, as
  // get_ref throws for another type.
  for (const auto& [key, value] : set.get_ref<const nlohmann::json::object_t&>()) doc[key] = value;
  return doc;
}

}  // namespace velto_core::config::migrate_tests
