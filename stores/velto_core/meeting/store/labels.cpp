/*
 * Replaces placeholder speaker labels inside running text and compares two labels without regard
 * to case.
 */
#include "velto_core/meeting/store/labels.hpp"

#include "velto_base/text/utf8.hpp"

namespace velto_core::meeting::store {

std::string clean_label_text(std::string_view text, std::span<const LabelRename> renames) {
  constexpr std::string_view kWord = "Speaker ";
  std::string out;
  out.reserve(text.size());
  bool after_alnum = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // 9 is the eight characters of "Speaker " plus one digit. A letter or digit just before bars a
    // match, so "LoudSpeaker 1" stays as it is.
    if (!after_alnum && text.size() - i >= 9 && text.substr(i, kWord.size()) == kWord &&
        velto_base::text::is_ascii_digit(text[i + kWord.size()])) {
      // Takes the whole number, so a rename of "Speaker 1" leaves "Speaker 12" alone.
      std::size_t end = i + kWord.size();
      while (end < text.size() && velto_base::text::is_ascii_digit(text[end])) ++end;
      const std::string_view placeholder = text.substr(i, end - i);
      const LabelRename* rename = nullptr;
      for (const auto& r : renames) {
        if (r.first == placeholder) {
          rename = &r;
          break;
        }
      }
      // The new name is not scanned again, so two renames can swap "Speaker 1" and "Speaker 2".
      // Without a rename the placeholder stays.
      out += rename ? std::string_view(rename->second) : placeholder;
      after_alnum = true;  // its last digit
      i = end;
      continue;
    }
    std::size_t len = 1;
    const char32_t c = velto_base::text::code_point_at(text, i, &len);
    // A length of 0 would keep the loop on the same byte forever.
    if (len == 0) len = 1;
    out.append(text.substr(i, len));
    after_alnum = velto_base::text::is_alphabetic(c) || velto_base::text::is_numeric(c);
    i += len;
  }
  return out;
}

bool labels_equal_folded(std::string_view a, std::string_view b) {
  // Identical bytes need no lowercase copies.
  if (a == b) return true;
  return velto_base::text::lower(a) == velto_base::text::lower(b);
}

}  // namespace velto_core::meeting::store
