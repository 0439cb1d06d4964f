#pragma once
// Brings a settings document of any older schema version to the current one, fills absent
// members with their defaults and replaces unreadable ones. Works on the JSON tree, not the
// record; touches no file and logs nothing.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto_core::config::migrate {

using FieldDefaults = std::vector<std::pair<std::string, nlohmann::json>>;

// One pair per member of the record except `version`, in backfill order.
FieldDefaults current_field_defaults();
// The default groups the upgrade steps insert (the meeting group still yields two retired keys).
FieldDefaults dictation_field_defaults();
FieldDefaults meeting_field_defaults();
FieldDefaults home_device_field_defaults();

struct MigratedConfig {
  nlohmann::json config;
  std::vector<std::string> missing_fields;
  std::vector<std::string> malformed_fields;
};

struct ConfigMigrationError {
  enum class Kind : std::uint8_t { RootNotObject, InvalidVersion, VersionTooNew };
  Kind kind = Kind::RootNotObject;
  nlohmann::json invalid_version;  // InvalidVersion: the value found
  std::uint64_t found_version = 0;  // VersionTooNew
};

[[nodiscard]] std::expected<MigratedConfig, ConfigMigrationError> migrate_config(nlohmann::json value);

// Adds every absent current member with its default; returns their names in defaults order.
std::vector<std::string> backfill_config_fields(nlohmann::json& document);
// Replaces the members that their readers refuse; returns their names in check order.
std::vector<std::string> repair_config_fields(nlohmann::json& document);
// A fresh copy of the member's default (null for a name the defaults do not hold).
void reset_field_to_default(nlohmann::json& document, const std::string& key);

}  // namespace velto_core::config::migrate
