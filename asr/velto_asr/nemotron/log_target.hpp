#pragma once
#include <string_view>

namespace velto_asr::nemotron {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_asr::nemotron";

}  // namespace velto_asr::nemotron
