#pragma once
// Local cleanup logs under the dictation side's target, where the rest of the cleanup's lines go.
#include <string_view>

namespace velto_app_lib::local_cleanup {

inline constexpr std::string_view kTarget = "velto_app::dictation";

}  // namespace velto_app_lib::local_cleanup
