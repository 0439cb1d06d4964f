#pragma once
// For tests only: settings documents for the upgrade and repair tests.
#include <string_view>

#include <nlohmann/json.hpp>

#include "velto_core/config/migrate.hpp"

namespace velto_core::config::migrate_tests {

// The upgraded document; a refusal fails the test and gives an empty result.
migrate::MigratedConfig migrated(nlohmann::json value);
// Every current member with its default, at the current version.
nlohmann::json current_document();
// The current document with the members of `changes` (JSON text) set.
nlohmann::json current_document_with(std::string_view changes);

}  // namespace velto_core::config::migrate_tests
