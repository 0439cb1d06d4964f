/*
 * Trims a name and caps its length by moving byte offsets over the UTF-8 text; only the final
 * result is copied. The helpers return offsets on character boundaries, so no cut splits a
 * character.
 */
#include "velto_base/text/cap_name.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velto_base::text {
namespace {

constexpr std::int32_t kMaxChars = 40;

// Byte offset just past the leading white space.
std::int32_t skip_leading(const std::uint8_t* s, std::int32_t length) {
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence reads as negative; it is kept as part of the name, not trimmed.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return i;
}

// Byte offset of the end once trailing white space is dropped.
std::int32_t drop_trailing(const std::uint8_t* s, std::int32_t start, std::int32_t end) {
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return end;
}

}  // namespace

std::optional<std::string> cap_name_40_chars(std::string_view name) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  const std::int32_t start = skip_leading(s, length);
  const std::int32_t end = drop_trailing(s, start, length);
  if (start == end) return std::nullopt;
  std::int32_t cut = start;
  // Each step takes one whole character, whatever its byte length.
  for (std::int32_t n = 0; n < kMaxChars && cut < end; ++n) {
    UChar32 c;
    U8_NEXT(s, cut, end, c);
  }
  // The cut can fall just after a blank, hence the second trim. It cannot empty the name, because
  // the character at start is not white space.
  return std::string(name.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(drop_trailing(s, start, cut) - start)));
}

}  // namespace velto_base::text
