#pragma once
// Full Unicode lower-casing for comparing device names (trimming is velto_base::text's).
#include <string>
#include <string_view>

namespace velto_core::capture {

std::string lower_unicode(std::string_view text);

}  // namespace velto_core::capture
