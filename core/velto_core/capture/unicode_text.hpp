#pragma once
// Unicode white-space trimming and full lower-casing for comparing device names.
#include <string>
#include <string_view>

namespace velto_core::capture {

std::string trim_unicode(std::string_view text);
std::string lower_unicode(std::string_view text);

}  // namespace velto_core::capture
