/*
 * Builds the settings of a fresh install by reading the migration defaults through the ordinary
 * JSON reader and then setting the first-run pair.
 */
#include "velto_core/config/app_config.hpp"

#include <cstdio>
#include <cstdlib>

#include "velto_core/config/migrate.hpp"
#include "velto_base/json/tree.hpp"

namespace velto_core::config {

AppConfig config_defaults() {
  nlohmann::json object = nlohmann::json::object();
  object["version"] = kSchemaVersion;
  for (auto& [key, value] : migrate::current_field_defaults()) object[key] = std::move(value);
  auto record = velto_base::json::read_tree<AppConfig>(object);
  // No user input reaches this read, so a failure means the defaults and the record disagree, and
  // no usable record exists to return.
  if (!record) {
    std::fputs(
        "migrate::current_field_defaults() must always deserialize as a complete AppConfig -- if this panics, "
        "current_field_defaults() and AppConfig's field set have drifted apart (a field was added/removed on one "
        "side but not the other)\n",
        stderr);
    std::abort();
  }
  // Set after the read, which would otherwise replace both.
  record->setup_step = SetupProgress{SetupStep::Welcome, std::nullopt, false};
  record->first_dictation_pending = true;
  return std::move(*record);
}

}  // namespace velto_core::config
