#pragma once
// Text conventions shared by every rule: Unicode lowercase, white space, words, and the
// checked 128-bit arithmetic that every spoken value is computed in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace itn::text {

// Spoken values are signed 128-bit; every operation on them is checked, and a value that
// would leave the range makes the rule decline.
__extension__ typedef __int128 Int;

std::optional<Int> checked_add(Int a, Int b);
std::optional<Int> checked_mul(Int a, Int b);
std::optional<Int> checked_sub(Int a, Int b);
// Plain decimal digits, with a leading "-" when negative.
std::string to_decimal(Int v);
// Decimal digits padded with zeros to at least `width` characters (after any sign).
std::string to_decimal_padded(Int v, std::size_t width);
// A run of ASCII digits read as a non-negative value; nothing when empty, not all digits,
// or out of range.
std::optional<Int> digits_value(std::string_view digits);

// Full Unicode lowercase mapping (ICU); ASCII text takes a fast path.
std::string lower(std::string_view s);
// Full Unicode uppercase mapping (ICU).
std::string upper(std::string_view s);
// Unicode White_Space at both ends removed.
std::string_view trim(std::string_view s);
// Cut at Unicode White_Space, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view s);
std::string join(const std::vector<std::string_view>& words, std::size_t from = 0, std::size_t to = std::string_view::npos);
bool contains(std::string_view s, std::string_view needle);

// The code point starting at byte i (U+FFFD for a malformed sequence) and its byte length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t* length = nullptr);
// The code point ending at byte i (exclusive) and where it starts.
char32_t code_point_before(std::string_view s, std::size_t i, std::size_t* start = nullptr);
bool is_char_boundary(std::string_view s, std::size_t i);

bool is_white_space(char32_t c);
bool is_upper(char32_t c);
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
// Every alphabetic character of `s` is upper case (vacuously true without letters).
bool all_letters_upper(std::string_view s);

bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);
bool all_ascii_digits(std::string_view s);
bool all_ascii_alpha(std::string_view s);
bool all_ascii_alnum(std::string_view s);
char ascii_upper(char c);
char ascii_lower(char c);
std::string ascii_upper(std::string_view s);

// The last `lowered_tail.size()` bytes of `typed`, when they start on a character boundary
// and lowercase to `lowered_tail`. Rules find endings in a lowercase copy and read the
// typed spelling back this way; a tail whose lowercase has another length gives nothing.
std::optional<std::string_view> typed_tail(std::string_view typed, std::string_view lowered_tail);

// Remove every trailing repetition of `suffix` / leading repetition of `prefix`.
std::string_view strip_suffix_all(std::string_view s, std::string_view suffix);
std::string_view strip_prefix_all(std::string_view s, std::string_view prefix);

// Split at every occurrence of `sep` (pieces may be empty).
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep);

}  // namespace itn::text

namespace itn::text {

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

}  // namespace itn::text
