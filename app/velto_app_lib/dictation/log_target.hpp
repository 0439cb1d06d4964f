#pragma once
#include <string_view>

namespace velto_app_lib::dictation {

// The logger target of this folder's sources.
inline constexpr std::string_view kTarget = "velto_app::dictation";

}  // namespace velto_app_lib::dictation
