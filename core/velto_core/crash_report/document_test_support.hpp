#pragma once
// For tests only: reading back the JSON documents the crash and bundle code writes, without
// compiling a JSON library's templates into every test file.
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/value.hpp"

namespace velto_core::crash_report {

// The member `key` of an object, or a null value when it has none.
const velto_base::json::Value& member(const velto_base::json::Value& object, std::string_view key);
// The member as a boolean, or nothing when it is not one.
std::optional<bool> flag(const velto_base::json::Value& object, std::string_view key);
// The document `text` after redact_secret_values, written compactly with sorted keys.
std::string redacted_document(std::string_view text);

}  // namespace velto_core::crash_report
