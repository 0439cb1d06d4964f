#pragma once
// The one UTF-8 and Unicode text module (ICU underneath): validity, lossy decoding, code
// points, white space, case mapping, words, and the ASCII helpers of ASCII-only syntaxes.
// Every library uses these rather than a copy of its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_base::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one for each maximal invalid
// subpart (a cut sequence is one, each byte of an encoded surrogate is one).
std::string utf8_lossy(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at bytes[i], or 0 when there is none there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// `cp` (a scalar value) appended to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The code point starting at byte i (U+FFFD for a malformed sequence) and its byte length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t* length = nullptr);
// The code point ending at byte i (exclusive) and where it starts.
char32_t code_point_before(std::string_view s, std::size_t i, std::size_t* start = nullptr);
bool is_char_boundary(std::string_view s, std::size_t i);
// Characters (code points) in UTF-8 text: bytes that do not continue a sequence.
std::size_t char_count(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
bool is_upper(char32_t c);
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
// Every alphabetic character of `s` is upper case (vacuously true without letters).
bool all_letters_upper(std::string_view s);

// `text` without the Unicode white space at either end; an invalid sequence counts as a
// non-space.
std::string_view trim(std::string_view text);
// The same at the end only.
std::string_view trim_end(std::string_view text);
// The same at the start only.
std::string_view trim_start(std::string_view text);

// The first `limit` characters of `text` (an ill-formed byte counts as one character).
std::string_view first_chars(std::string_view text, std::size_t limit);
// The longest start of `text` of at most `limit` bytes that ends between two characters.
std::string_view first_bytes(std::string_view text, std::size_t limit);

// Full Unicode lowercase mapping (ICU, root locale); ASCII text takes a fast path.
std::string lower(std::string_view s);
// Full Unicode uppercase mapping (ICU, root locale).
std::string upper(std::string_view s);

// Cut at Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view s);
// The words [from, to) joined with single spaces.
std::string join(const std::vector<std::string_view>& words, std::size_t from = 0, std::size_t to = std::string_view::npos);
bool contains(std::string_view s, std::string_view needle);
// Split at every occurrence of `sep` (pieces may be empty).
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep);
// Remove every trailing repetition of `suffix` / leading repetition of `prefix`.
std::string_view strip_suffix_all(std::string_view s, std::string_view suffix);
std::string_view strip_prefix_all(std::string_view s, std::string_view prefix);

// The last `lowered_tail.size()` bytes of `typed`, when they start on a character boundary
// and lowercase to `lowered_tail`. Callers find endings in a lowercase copy and read the
// typed spelling back this way; a tail whose lowercase has another length gives nothing.
std::optional<std::string_view> typed_tail(std::string_view typed, std::string_view lowered_tail);

// A lowercase copy that remembers where each lowered character came from, so a match found
// in the copy can be mapped back to the typed text without splitting a character.
class LoweredText {
 public:
  explicit LoweredText(std::string_view typed);
  const std::string& lowered() const { return lowered_; }
  // The typed offset of a lowered offset, or nothing when it falls inside the lowering of
  // one typed character.
  std::optional<std::size_t> typed_offset(std::size_t lowered_offset) const;

 private:
  std::string lowered_;
  std::vector<std::size_t> typed_;  // per lowered byte + 1; npos inside a character's lowering
};

// ASCII-only syntaxes (header lines, filter lists, numbers typed in digits).
inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\f\v";
// `text` without the characters of `chars` at either end.
std::string_view trim_ascii(std::string_view text, std::string_view chars = kAsciiWhitespace);
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);
bool all_ascii_digits(std::string_view s);
bool all_ascii_alpha(std::string_view s);
bool all_ascii_alnum(std::string_view s);
char ascii_upper(char c);
char ascii_lower(char c);
std::string ascii_upper(std::string_view s);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace velto_base::text
