#pragma once
// The log target of the post-stop passes.
#include <string_view>

namespace velto_core::meeting::passes {
inline constexpr std::string_view kMeetingTarget = "velto_core::meeting";
}  // namespace velto_core::meeting::passes
