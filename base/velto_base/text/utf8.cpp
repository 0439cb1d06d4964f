/*
 * Checks, trims, cuts, classifies and changes the case of UTF-8 text, decoding with ICU and
 * handling plain ASCII directly where that is enough. Text comes in as views, and the trimming,
 * cutting and splitting functions return views into the same bytes, so the caller's storage must
 * outlive them. Offsets are byte offsets. Ill-formed input does not stop the work: depending on
 * the function it is reported, stepped over or read as U+FFFD. LoweredText links offsets in
 * lowered text back to the text as typed.
 */
#include "velto_base/text/utf8.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace velto_base::text {

// ICU's decoder gives a negative value for overlong forms, surrogates and cut-off sequences alike.
// Empty text is valid.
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

std::string_view trim_end(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    // An ill-formed sequence at the end stops the trimming and stays in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view text) { return trim_start(trim_end(text)); }

std::string_view trim_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

// 0 means ill-formed, so a caller that advances by the result must handle it or loop forever. For
// "é" it gives 2 at offset 0 and 0 at offset 1, a trail byte. i must be below the size, as the
// byte there is read unchecked.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto next = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s, next, static_cast<std::int32_t>(bytes.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(next) - i;
}

// The macro does not check its input: cp must be a Unicode scalar value. U+00E9 appends the two
// bytes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  std::uint8_t buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // ICU steps over the maximal subpart of an ill-formed sequence.
    U8_NEXT(s, i, length, c);
    // One replacement stands for each ill-formed piece, so "a\xFF" grows from 2 bytes to 4 and the
    // output can outgrow the reserve.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view text, std::string_view chars) {
  const auto b = text.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  // The first search found a byte outside the set, so this one finds one too. Trimming blanks from
  // " ab " gives b = 1, last = 2 and a length of 2.
  return text.substr(b, text.find_last_not_of(chars) - b + 1);
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < limit; ++count) {
    const std::size_t n = utf8_sequence_length(text, i);
    // Ill-formed bytes count one by one here, so a three-byte character missing its last byte uses
    // up two of the limit.
    i += n == 0 ? 1 : n;
  }
  return text.substr(0, i);
}

std::string_view first_bytes(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_sequence_length(text, i);
    const std::size_t next = i + (n == 0 ? 1 : n);
    // A character that would cross the limit is left out whole: "aé" with a limit of 2 gives "a",
    // since "é" would end at byte 3.
    if (next > limit) break;
    i = next;
  }
  return text.substr(0, i);
}

std::string lower(std::string_view s) {
  // Pure ASCII skips ICU. Other text may change its byte length: "İ" is 2 bytes and its lower case
  // 3, so offsets do not carry over.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                            status);
  // When ICU reports a failure the text comes back unchanged, so callers get no sign of it.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// Full case mapping, so the number of characters can grow: "ß" becomes "SS".
std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// i must be below the size. A real U+FFFD and an ill-formed sequence give the same result; length,
// when asked for, is the number of bytes stepped over in either case.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t* length) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t pos = static_cast<int32_t>(i);
  const auto end = static_cast<int32_t>(s.size());
  UChar32 c;
  U8_NEXT(p, pos, end, c);
  if (length) *length = static_cast<std::size_t>(pos) - i;
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Decodes the character that ends at i, which must be above 0. In "aé" with i = 3 it returns "é"
// and sets start to 1.
char32_t code_point_before(std::string_view s, std::size_t i, std::size_t* start) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(p, 0, pos, c);
  if (start) *start = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Trail bytes have the form 10xxxxxx; counting the others counts characters without decoding,
  // exactly so for valid UTF-8.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  // Both ends of the text are boundaries, even when it is empty; an offset past the end is not.
  if (i == 0 || i >= s.size()) return i <= s.size();
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_upper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) {
  // ASCII needs no table: its letters are its only Alphabetic characters.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  // Takes in more than digits: letter numbers such as "Ⅷ" and fractions such as "½" count as well.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool all_letters_upper(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = code_point_at(s, i, &len);
    // Characters that are not letters are passed over, so "A-1" and empty text give true. A letter
    // without case, such as an ideograph, gives false.
    if (is_alphabetic(c) && !is_upper(c)) return false;
    i += len;
  }
  return true;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // npos means that no word is open. Runs of white space therefore give no empty words: "a  bc "
  // yields "a" and "bc".
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    // ASCII, most of any text, needs no decoding.
    const auto byte = static_cast<unsigned char>(s[i]);
    const bool space = byte < 0x80 ? byte == ' ' || (byte >= 0x09 && byte <= 0x0D) : is_white_space(code_point_at(s, i, &len));
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  // A to beyond the list means up to its end; a from at or past to gives empty text.
  to = std::min(to, words.size());
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// True for empty text, as are the two checks below; callers that need at least one character must
// test for that.
bool all_ascii_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_digit); }
bool all_ascii_alpha(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_alpha); }
bool all_ascii_alnum(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_alnum); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Finds the end of typed that lowers to lowered_tail, which must already be in lower case, and
// returns it as typed: "Hello WORLD" with "world" starts at 11 - 5 = 6 and gives "WORLD". The
// start comes from the byte length, so a tail whose length changes when lowered does not match.
std::optional<std::string_view> typed_tail(std::string_view typed, std::string_view lowered_tail) {
  if (lowered_tail.size() > typed.size()) return std::nullopt;
  const std::size_t start = typed.size() - lowered_tail.size();
  // Counting back in bytes can land inside a character, and lowering half of one would be
  // meaningless.
  if (!is_char_boundary(typed, start)) return std::nullopt;
  std::string_view tail = typed.substr(start);
  if (lower(tail) != lowered_tail) return std::nullopt;
  return tail;
}

std::string_view strip_suffix_all(std::string_view s, std::string_view suffix) {
  // Every text ends with the empty suffix, and removing it changes nothing, so the loop below
  // would not end.
  if (suffix.empty()) return s;
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view strip_prefix_all(std::string_view s, std::string_view prefix) {
  if (prefix.empty()) return s;
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Keeps empty parts: ",a," split on "," gives "", "a" and "", and empty text gives one empty part.
// sep must not be empty, since the search would then stay at the same place.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = s.find(sep, from);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  parts.push_back(s.substr(from));
  return parts;
}

// Lowers one character at a time and notes for each lowered byte where its character began in the
// typed text. "İx" takes 3 bytes typed and 4 lowered, and typed_ becomes 0, npos, npos, 2, 3.
LoweredText::LoweredText(std::string_view typed) {
  lowered_.reserve(typed.size());
  typed_.reserve(typed.size() + 1);
  for (std::size_t i = 0; i < typed.size();) {
    std::size_t len = 1;
    code_point_at(typed, i, &len);
    const std::string piece = lower(typed.substr(i, len));
    // npos marks bytes inside a lowered character, which match no place in the typed text.
    for (std::size_t k = 0; k < piece.size(); ++k) typed_.push_back(k == 0 ? i : std::string_view::npos);
    lowered_ += piece;
    i += len;
  }
  // One entry more than the lowered bytes, so the end of a match at the very end of the text can
  // be mapped too.
  typed_.push_back(typed.size());
}

std::optional<std::size_t> LoweredText::typed_offset(std::size_t lowered_offset) const {
  if (lowered_offset >= typed_.size() || typed_[lowered_offset] == std::string_view::npos) return std::nullopt;
  return typed_[lowered_offset];
}

}  // namespace velto_base::text
