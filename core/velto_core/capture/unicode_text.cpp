/*
 * Lower-cases UTF-8 text through ICU's UTF-16 strings.
 */
#include "velto_core/capture/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velto_core::capture {
namespace {
icu::UnicodeString from_utf8(std::string_view s) {
  // ICU replaces malformed bytes with U+FFFD instead of failing.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}
}  // namespace

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  // The root locale keeps results independent of the system language; Turkish rules would turn "I"
  // into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace velto_core::capture
