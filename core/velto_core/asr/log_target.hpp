#pragma once
#include <string_view>

namespace velto_core::asr {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_core::asr";

}  // namespace velto_core::asr
