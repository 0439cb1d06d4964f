#pragma once
#include <string_view>

namespace velto_core::crash_report {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_core::crash_report";

}  // namespace velto_core::crash_report
