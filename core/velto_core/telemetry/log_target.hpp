#pragma once
#include <string_view>

namespace velto_core::telemetry {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_core::telemetry";

}  // namespace velto_core::telemetry
