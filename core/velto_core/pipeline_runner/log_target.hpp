#pragma once
#include <string_view>

namespace velto_core::pipeline_runner {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_core::pipeline_runner";

}  // namespace velto_core::pipeline_runner
