#include "velto_core/config/migrate_test_support.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace velto_core::config::migrate_tests {

migrate::MigratedConfig migrated(nlohmann::json value) {
  auto r = migrate::migrate_config(std::move(value));
  EXPECT_TRUE(r);
  return r ? std::move(*r) : migrate::MigratedConfig{};
}

nlohmann::json current_document() {
  nlohmann::json doc = nlohmann::json::object();
  for (auto& [key, value] : migrate::current_field_defaults()) doc[key] = std::move(value);
  doc["version"] = 28;
  return doc;
}

}  // namespace velto_core::config::migrate_tests
