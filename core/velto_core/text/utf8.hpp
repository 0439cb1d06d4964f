#pragma once
#include <string_view>

namespace velto_core::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace velto_core::text
