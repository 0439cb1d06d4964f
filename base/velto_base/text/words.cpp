/*
 * Finds and counts words and characters in a single forward walk over UTF-8 text, with ICU
 * deciding where a character ends and what is white space.
 */
#include "velto_base/text/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velto_base::text {

namespace {
// Calls `fn(start, end, is_space)` for each character.
template <class F>
void each_char(std::string_view text, F fn) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the character and sets c negative for an ill-formed sequence, which the test
    // below therefore passes on as a non-space.
    U8_NEXT(s, i, n, c);
    fn(start, i, c >= 0 && u_isUWhiteSpace(c));
  }
}
}  // namespace

std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> out;
  // Start of the open word, or -1 between words, so a run of spaces adds no empty piece.
  std::int32_t word_start = -1;
  each_char(text, [&](std::int32_t start, std::int32_t, bool space) {
    if (space) {
      if (word_start >= 0) out.push_back(text.substr(word_start, start - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = start;
    }
  });
  // No space follows a word that reaches the end of the text, so it is closed here.
  if (word_start >= 0) out.push_back(text.substr(word_start));
  return out;
}

std::uint32_t count_unicode_words(std::string_view text) {
  std::uint32_t n = 0;
  bool in_word = false;
  each_char(text, [&](std::int32_t, std::int32_t, bool space) {
    if (!space && !in_word) ++n;
    in_word = !space;
  });
  return n;
}

std::uint32_t count_scalars(std::string_view text) {
  std::uint32_t n = 0;
  each_char(text, [&](std::int32_t, std::int32_t, bool) { ++n; });
  return n;
}

bool is_blank(std::string_view text) { return count_unicode_words(text) == 0; }

}  // namespace velto_base::text
