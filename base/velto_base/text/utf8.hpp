#pragma once
#include <string_view>

namespace velto_base::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` without the Unicode white space (White_Space property) at either end; an invalid
// sequence counts as a non-space.
std::string_view trim_unicode_whitespace(std::string_view text);
// The same at the end only.
std::string_view trim_unicode_whitespace_end(std::string_view text);

}  // namespace velto_base::text
