/*
 * Walks the bytes one code point at a time with ICU's U8_NEXT and stops at the first ill-formed
 * sequence, reported as a negative value.
 */
#include "velto_core/text/utf8.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace velto_core::text {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace velto_core::text
