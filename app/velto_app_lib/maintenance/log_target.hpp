#pragma once
#include <string_view>

namespace velto_app_lib::maintenance {

// The logger target of this folder's sources: the dictation side's, where the upkeep's lines
// have their place beside the engines and the history they look after.
inline constexpr std::string_view kTarget = "velto_app::dictation";

}  // namespace velto_app_lib::maintenance
