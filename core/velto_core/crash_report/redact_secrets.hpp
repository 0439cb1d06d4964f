#pragma once
// Cleans what the support bundles copy out of the machine: settings values, log lines and
// URL query parameters under names that carry secrets or private text. A removed value is
// always replaced by "***REDACTED***".
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velto_core::crash_report {

inline constexpr std::string_view kRedacted = "***REDACTED***";

// Whether a value stored under `name` must not leave the machine.
bool redact_config_keys(std::string_view name);

// Replaces, at every depth, the value of each object member whose name is secret.
void redact_secret_values(nlohmann::json& value);

// One log line without its line break: name=value tokens under secret names, URL query
// parameters under secret names, "Bearer"/"Basic" credentials and JSON "name": "value"
// pairs lose their values; everything else, spacing included, stays.
std::string redact_log_line(std::string_view line);

// One name=value part of a URL query.
std::string redact_query_params(std::string_view parameter);

}  // namespace velto_core::crash_report
