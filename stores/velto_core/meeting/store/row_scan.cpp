#include "velto_core/meeting/store/row_scan.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velto_base/text/utf8.hpp"
#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/meeting_state.hpp"

namespace velto_core::meeting::store {
namespace {

namespace json = velto_base::json;

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// A value handed whole to the generic reader nests no deeper than this: that reader counts its
// depth limit from the document's root, not from the value.
constexpr int kSliceDepth = 64;

// The first byte at or after p that does not stand for itself inside a string; sixteen at a time
// where the processor allows, since most of a row's bytes are its texts.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // As signed bytes, control characters (0..0x1f) and bytes from 0x80 up (negative) are both
  // below 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && kPlainStringBytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Whether two short texts are the same, compared in place rather than through a library call:
// names and meeting ids are a few dozen bytes at most.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    if (n >= 4) {
      // Two four-byte words that overlap: most names of a closed set are four to seven long.
      std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      std::memcpy(&x0, a.data(), 4);
      std::memcpy(&y0, b.data(), 4);
      std::memcpy(&x1, a.data() + n - 4, 4);
      std::memcpy(&y1, b.data() + n - 4, 4);
      return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    diff |= x ^ y;
  }
  // The last eight bytes, overlapping what was compared.
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return (diff | (x ^ y)) == 0;
}

// Whether the text at p goes on with the n bytes of `padded`, whose storage runs on to a
// multiple of eight: compared eight bytes at a time where the text is long enough.
[[gnu::always_inline]] inline bool starts_with_padded(const char* p, const char* end, const char* padded, std::size_t n) {
  const auto left = static_cast<std::size_t>(end - p);
  if (left < (n + 7) / 8 * 8) return left >= n && std::memcmp(p, padded, n) == 0;
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, padded + i, 8);
    std::uint64_t x = a ^ b;
    if (n - i < 8) x &= (std::uint64_t{1} << (8 * (n - i))) - 1;
    diff |= x;
  }
  return diff == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A member's key and the quote that closes it, padded so that it is compared eight bytes at a time.
struct MemberKey {
  char bytes[24] = {};
  std::size_t size = 0;  // the closing quote included
  template <std::size_t M>
  constexpr MemberKey(const char (&key)[M]) : size(M) {
    static_assert(M < sizeof bytes);
    for (std::size_t i = 0; i + 1 < M; ++i) bytes[i] = key[i];
    bytes[M - 1] = '"';
  }
  constexpr std::string_view name() const { return {bytes, size - 1}; }
};

// Bytes the writer puts between two values (`,"seq":`), compared eight at a time.
struct Literal {
  char bytes[32] = {};
  std::size_t size = 0;
  template <std::size_t M>
  consteval Literal(const char (&text)[M]) : size(M - 1) {
    static_assert(M <= sizeof bytes);
    for (std::size_t i = 0; i + 1 < M; ++i) bytes[i] = text[i];
  }
};

// Where the reader's texts go when the record holds views: copied into the arena, a meeting id
// equal to the one kept last kept only once.
struct ViewTexts {
  TextArena& arena;
  std::string_view meeting_id;
};

// Every read gives false for a form it leaves to the generic reader; the text is then read again
// from the start by that reader, so nothing here needs to say why.
class RowScanner {
 public:
  explicit RowScanner(std::string_view text, ViewTexts* views = nullptr)
      : p_(text.data()), end_(text.data() + text.size()), views_(views) {}

  // The writer's text has no white space: the byte is checked first and the space skipped
  // only when it is not there.
  [[gnu::always_inline]] bool at(char c) {
    if (p_ != end_ && *p_ == c) return true;
    skip_ws();
    return p_ != end_ && *p_ == c;
  }
  [[gnu::always_inline]] bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  // Where the writer's form is read: the byte right here, no white space looked for (the
  // writer puts none, and a text with some is read again by the members' reader).
  [[gnu::always_inline]] bool here(char c) const { return p_ != end_ && *p_ == c; }
  [[gnu::always_inline]] bool take_here(char c) {
    if (!here(c)) return false;
    ++p_;
    return true;
  }
  template <bool kWritten>
  [[gnu::always_inline]] bool peek(char c) {
    if constexpr (kWritten) return here(c);
    return at(c);
  }
  template <bool kWritten>
  [[gnu::always_inline]] bool take_next(char c) {
    if constexpr (kWritten) return take_here(c);
    return take(c);
  }

  // A string without escapes or multi-byte sequences, as a view of the text: keys and names.
  [[gnu::always_inline]] bool name(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    p_ = plain_run_end(p_, end_);
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  // A string as a view: of the text itself when it holds no escape, else of the scanner's
  // scratch (valid until the next string read).
  [[gnu::always_inline]] bool raw_string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    p_ = plain_run_end(p_, end_);
    if (p_ != end_ && *p_ == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    return raw_string_rest(start, out);
  }

  // The rest of a string with multi-byte sequences or escapes, from `start` after its quote.
  [[gnu::noinline]] bool raw_string_rest(const char* start, std::string_view& out) {
    while (true) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        p_ = plain_run_end(p_, end_);
        continue;
      }
      if (c != '\\') return false;  // a control character
      break;
    }
    scratch_.assign(start, static_cast<std::size_t>(p_ - start));
    const char* run = p_;
    while (true) {
      p_ = plain_run_end(p_, end_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        scratch_.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        out = scratch_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      if (c != '\\') return false;
      scratch_.append(run, static_cast<std::size_t>(p_ - run));
      if (!escape(scratch_)) return false;
      run = p_;
    }
  }

  // Into an owned string, reusing its capacity. The text never lies in the string itself, so
  // an append to the emptied string does: assign's care for overlap costs a listing more than
  // the copy.
  [[gnu::always_inline]] bool string(std::string& out) {
    std::string_view v;
    if (!raw_string(v)) return false;
    out.clear();
    out.append(v.data(), v.size());
    return true;
  }

  // Into the arena of the scanner's view texts.
  [[gnu::always_inline]] bool string(std::string_view& out) {
    std::string_view v;
    if (views_ == nullptr || !raw_string(v)) return false;
    out = views_->arena.keep(v);
    return true;
  }

  // A meeting id: an owned string, or a view shared with the rows before it.
  bool meeting_id(std::string& out) { return string(out); }
  [[gnu::always_inline]] bool meeting_id(std::string_view& out) {
    std::string_view v;
    if (views_ == nullptr || !raw_string(v)) return false;
    if (!same_text(v, views_->meeting_id)) views_->meeting_id = views_->arena.keep(v);
    out = views_->meeting_id;
    return true;
  }

  // The writer's bytes between two values.
  [[gnu::always_inline]] bool literal(const Literal& l) {
    if (!starts_with_padded(p_, end_, l.bytes, l.size)) return false;
    p_ += l.size;
    return true;
  }

  template <class T>
  bool number(T& out) {
    if (p_ == end_ || static_cast<unsigned char>(*p_ - '0') > 9) skip_ws();
    const char* start = p_;
    std::uint64_t v = 0;
    // Up to eight digits at a time, their count found without a branch per digit: a row holds
    // a dozen numbers of every length, and a digit loop's exit is mispredicted for each.
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8 && p_ - start < 16) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, p_, 8);
        const std::size_t run = digit_run(chunk);
        if (run == 0) break;
        v = v * kPowersOfTen[run] + digits_value(chunk, run);
        p_ += run;
        if (run < 8) break;
      }
    }
    // Nineteen digits cannot overflow; the twentieth is checked.
    const auto room = 19 - (p_ - start);
    const char* safe_end = end_ - p_ > room ? p_ + room : end_;
    while (p_ != safe_end && static_cast<unsigned char>(*p_ - '0') <= 9) v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
    while (p_ != end_ && static_cast<unsigned char>(*p_ - '0') <= 9) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
      ++p_;
    }
    const auto digits = p_ - start;
    if (digits == 0 || (digits > 1 && *start == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }

  // A number where the writer puts one, always followed by the writer's bytes of the next
  // member or the object's end (',' or '}'), which the caller checks next: a fraction or an
  // exponent fails there, so the byte after the digits need not be looked at here. Anything
  // else (white space, more than fifteen digits) gives false and is read again by the members'
  // reader. Single digits (revisions, counts) are taken at once, longer numbers eight digits
  // at a time.
  template <class T>
  [[gnu::always_inline]] bool written_number(T& out) {
    if (end_ - p_ < 2) return false;
    const auto first = static_cast<unsigned char>(p_[0] - '0');
    if (first > 9) return false;
    if (static_cast<unsigned char>(p_[1] - '0') > 9) {
      out = static_cast<T>(first);
      ++p_;
      return true;
    }
    if (first == 0) return false;  // a leading zero
    std::uint64_t v = 0;
    std::size_t digits = 0;
    if (std::endian::native == std::endian::little && end_ - p_ >= 16) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, p_, 8);
      std::size_t run = digit_run(chunk);
      v = digits_value(chunk, run);
      digits = run;
      if (run == 8) {
        std::memcpy(&chunk, p_ + 8, 8);
        run = digit_run(chunk);
        if (run == 8) return false;
        if (run != 0) v = v * kPowersOfTen[run] + digits_value(chunk, run);
        digits += run;
      }
    } else {
      // Near the end of the text: fewer than sixteen bytes, so no more than fifteen digits.
      while (p_ + digits != end_ && static_cast<unsigned char>(p_[digits] - '0') <= 9) {
        v = v * 10 + static_cast<std::uint64_t>(p_[digits] - '0');
        ++digits;
      }
    }
    if constexpr (sizeof(T) < sizeof(std::uint64_t)) {
      if (v > std::numeric_limits<T>::max()) return false;
    }
    p_ += digits;
    out = static_cast<T>(v);
    return true;
  }

  [[gnu::always_inline]] bool boolean(bool& out) {
    // The writer's form first: the word right here, compared as one load.
    if (end_ - p_ >= 5) {
      std::uint32_t w = 0;
      std::memcpy(&w, p_, 4);
      if (w == word_bits("true")) {
        out = true;
        p_ += 4;
        return true;
      }
      if (w == word_bits("fals") && p_[4] == 'e') {
        out = false;
        p_ += 5;
        return true;
      }
    }
    if (word("true")) {
      out = true;
      return true;
    }
    out = false;
    return word("false");
  }

  bool null() { return word("null"); }
  [[gnu::always_inline]] bool null_here() {
    std::uint32_t w = 0;
    if (end_ - p_ < 4) return false;
    std::memcpy(&w, p_, 4);
    if (w != word_bits("null")) return false;
    p_ += 4;
    return true;
  }

  // A member's key as its position among `keys`, keys.size() for another; the key the writer
  // puts next is matched in place, the others after scanning the key.
  [[gnu::always_inline]] bool member_key(std::span<const MemberKey> keys, std::size_t expected, std::size_t& index) {
    if (!take('"')) return false;
    if (expected < keys.size() && at_key(keys[expected])) {
      p_ += keys[expected].size;
      index = expected;
      return true;
    }
    --p_;
    return any_member_key(keys, index);
  }

  [[gnu::noinline]] bool any_member_key(std::span<const MemberKey> keys, std::size_t& index) {
    std::string_view key;
    if (!name(key)) return false;
    index = keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].name() == key) index = i;
    }
    return true;
  }

  template <bool kWritten, class OnItem>
  [[gnu::always_inline]] bool array(OnItem&& on_item) {
    if (!take_next<kWritten>('[')) return false;
    if (take_next<kWritten>(']')) return true;
    do {
      if (!on_item()) return false;
      if (take_next<kWritten>(']')) return true;
    } while (take_next<kWritten>(','));
    return false;
  }

  // The text of one value, for the generic reader (which checks all of it).
  bool slice(std::string_view& out) {
    skip_ws();
    const char* start = p_;
    int depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        if (!skip_string()) return false;
        if (depth == 0) break;
        continue;
      }
      if (c == '{' || c == '[') {
        if (++depth > kSliceDepth) return false;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++p_;
          break;
        }
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r')) {
        break;
      }
      ++p_;
    }
    if (depth != 0 || p_ == start) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

 private:
  const char* p_;
  const char* end_;
  ViewTexts* views_;
  std::string scratch_;

  // A valid multi-byte sequence, stepped over.
  bool utf8_sequence() {
    const std::size_t n = velto_base::text::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (n == 0) return false;
    p_ += n;
    return true;
  }

  // Whether the text goes on with the key and its closing quote.
  [[gnu::always_inline]] bool at_key(const MemberKey& k) const { return starts_with_padded(p_, end_, k.bytes, k.size); }

  // Four bytes as a load from memory gives them.
  static constexpr std::uint32_t word_bits(const char (&w)[5]) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(w[i]);
    return std::endian::native == std::endian::little ? v : std::byteswap(v);
  }

  static constexpr std::uint64_t kPowersOfTen[9] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

  // How many of the eight bytes (first in the lowest) are digits before the first that is not.
  // A byte from 0xfa up carries into the bytes after it, never into the ones before.
  [[gnu::always_inline]] static std::size_t digit_run(std::uint64_t chunk) {
    const std::uint64_t t =
        ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ^ 0x3333333333333333;
    const std::uint64_t other = (((t & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | t) & 0x8080808080808080;
    return other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
  }

  // The value of the first `run` (1 to 8) bytes of the chunk, all digits.
  [[gnu::always_inline]] static std::uint64_t digits_value(std::uint64_t chunk, std::size_t run) {
    // Borrows start at the first byte that is not a digit and are shifted out with it.
    chunk = (chunk - 0x3030303030303030) << (8 * (8 - run));
    chunk = chunk * 10 + (chunk >> 8);
    return (((chunk & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
  }

  [[gnu::noinline]] void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool word(std::string_view w) {
    skip_ws();
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  bool skip_string() {
    ++p_;
    while (p_ != end_) {
      if (*p_ == '\\') {
        if (++p_ == end_) return false;
      } else if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;
    }
    return false;
  }

  bool escape(std::string& out) {
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': {
        if (end_ - p_ < 4) return false;
        char32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = hex_digit(*p_++);
          if (h < 0) return false;
          cp = cp * 16 + static_cast<char32_t>(h);
        }
        // Surrogate pairs are rare enough to leave to the generic reader.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        velto_base::text::append_utf8(out, cp);
        return true;
      }
      default:
        return false;
    }
  }
};

// Which members of a record were read; a member given twice is left to the generic reader.
struct SeenMembers {
  std::uint32_t bits = 0;
  std::size_t next = 0;  // the writer's order is tried first
  bool mark(std::size_t i) {
    const std::uint32_t bit = 1u << i;
    if (bits & bit) return false;
    bits |= bit;
    next = i + 1;
    return true;
  }
  bool has(std::size_t i) const { return (bits >> i) & 1u; }
};

// An object of the record's members: read(i) reads member i, defaults(i) gives a missing
// optional member its default; a missing required member or an unknown key gives false.
template <std::size_t N, class Read, class Default>
bool scan_record(RowScanner& s, const std::array<MemberKey, N>& keys, std::uint32_t required, Read&& read,
                 Default&& defaults) {
  static_assert(N <= 32);
  SeenMembers seen;
  if (!s.take('{')) return false;
  if (!s.take('}')) {
    do {
      std::size_t i = N;
      if (!s.member_key(keys, seen.next, i) || i == N || !s.take(':') || !seen.mark(i) || !read(i)) return false;
    } while (s.take(','));
    if (!s.take('}')) return false;
  }
  if ((seen.bits & required) != required) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen.has(i)) defaults(i);
  }
  return true;
}

constexpr auto kNoDefaults = [](std::size_t) {};

// A value of a closed set written by its name.
template <class E>
[[gnu::always_inline]] inline bool scan_trace_name(RowScanner& s, E& out) {
  std::string_view n;
  if (!s.name(n)) return false;
  const auto& names = trace::ValueSet<E>::names;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (same_text(names[i], n)) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

template <class E>
[[gnu::always_inline]] inline bool scan_codec_name(RowScanner& s, E& out) {
  std::string_view n;
  if (!s.name(n)) return false;
  for (const auto& name : json::Codec<E>::names) {
    if (same_text(name.text, n)) {
      out = name.value;
      return true;
    }
  }
  return false;
}

// An optional member read into the value it may already hold, so a reused record keeps its
// strings' capacity; kWritten where the writer's form is read.
template <bool kWritten = false, class T, class Scan>
bool scan_optional(RowScanner& s, std::optional<T>& out, Scan&& scan) {
  if (s.peek<kWritten>('n')) {
    out.reset();
    if constexpr (kWritten) return s.null_here();
    return s.null();
  }
  if (!out) out.emplace();
  return scan(*out);
}

// A list read into the items it already holds, then trimmed.
template <bool kWritten = false, class T, class Scan>
bool scan_list(RowScanner& s, std::vector<T>& out, Scan&& scan) {
  std::size_t n = 0;
  const bool ok = s.array<kWritten>([&] {
    if (n == out.size()) out.emplace_back();
    return scan(out[n++]);
  });
  out.resize(n);
  return ok;
}

// A value read by the generic reader from its own text.
template <class T>
bool scan_by_codec(RowScanner& s, T& out) {
  std::string_view text;
  if (!s.slice(text)) return false;
  auto value = json::from_text<T>(text);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

bool scan_range(RowScanner& s, Range& r) {
  static constexpr std::array<MemberKey, 2> kKeys = {"start", "end"};
  return scan_record(
      s, kKeys, 0b11, [&](std::size_t i) { return s.number(i == 0 ? r.start : r.end); }, kNoDefaults);
}

bool scan_meeting_state(RowScanner& s, MeetingState& out) {
  if (!s.at('"')) return scan_by_codec(s, out);
  std::string_view n;
  if (!s.name(n)) return false;
  if (same_text(n, "recording") || same_text(n, "processing")) {
    out = MeetingState::recording();
  } else if (same_text(n, "complete")) {
    out = MeetingState::complete();
  } else {
    return false;
  }
  return true;
}

bool scan_track_ref(RowScanner& s, AudioTrackRef& t) {
  static constexpr std::array<MemberKey, 6> kKeys = {"track", "format", "file", "samples", "bytes", "sha256"};
  return scan_record(
      s, kKeys, 0b111111,
      [&](std::size_t i) {
        switch (i) {
          case 0: return scan_trace_name(s, t.track);
          case 1: return scan_codec_name(s, t.format);
          case 2: return s.string(t.file);
          case 3: return s.number(t.samples);
          case 4: return s.number(t.bytes);
          default: return s.string(t.sha256);
        }
      },
      kNoDefaults);
}

// The writer's form of a track: its members in their order, nothing between them.
bool scan_track_ref_written(RowScanner& s, AudioTrackRef& t) {
  static constexpr Literal kTrack = "{\"track\":", kFormat = ",\"format\":", kFile = ",\"file\":",
                           kSamples = ",\"samples\":", kBytes = ",\"bytes\":", kSha256 = ",\"sha256\":";
  return s.literal(kTrack) && scan_trace_name(s, t.track) && s.literal(kFormat) && scan_codec_name(s, t.format) &&
         s.literal(kFile) && s.string(t.file) && s.literal(kSamples) && s.written_number(t.samples) && s.literal(kBytes) &&
         s.written_number(t.bytes) && s.literal(kSha256) && s.string(t.sha256) && s.take('}');
}

bool scan_context(RowScanner& s, MeetingContext& c) {
  static constexpr std::array<MemberKey, 2> kKeys = {"text", "rev"};
  return scan_record(
      s, kKeys, 0b11, [&](std::size_t i) { return i == 0 ? s.string(c.text) : s.number(c.rev); }, kNoDefaults);
}

bool scan_filing(RowScanner& s, MeetingFiling& f) {
  static constexpr std::array<MemberKey, 2> kKeys = {"project", "tags"};
  return scan_record(
      s, kKeys, 0,
      [&](std::size_t i) {
        if (i == 0) return scan_optional(s, f.project, [&](std::string& p) { return s.string(p); });
        return scan_list(s, f.tags, [&](std::string& t) { return s.string(t); });
      },
      [&](std::size_t i) {
        if (i == 0) f.project.reset();
        else f.tags.clear();
      });
}

void clear_text(std::string& t) { t.clear(); }
void clear_text(std::string_view& t) { t = {}; }

// Attribution or AttributionView.
template <class A>
bool scan_attribution(RowScanner& s, A& a) {
  std::string_view kind;
  if (!s.take('{') || !s.name(kind) || !s.take(':')) return false;
  a.track = MeetingTrack::Microphone;
  a.by_human = false;
  bool ok = false;
  if (kind == "provisional") {
    a.kind = Attribution::Kind::Provisional;
    clear_text(a.speaker);
    ok = scan_trace_name(s, a.track);
  } else if (kind == "attributed") {
    a.kind = Attribution::Kind::Attributed;
    ok = s.string(a.speaker);
  } else if (kind == "corrected") {
    static constexpr std::array<MemberKey, 2> kKeys = {"speaker", "by_human"};
    a.kind = Attribution::Kind::Corrected;
    ok = scan_record(
        s, kKeys, 0b11, [&](std::size_t i) { return i == 0 ? s.string(a.speaker) : s.boolean(a.by_human); }, kNoDefaults);
  }
  return ok && s.take('}');
}

// The attribution member with the writer's bytes: an attributed row (the usual after the
// speaker step) read in place, any other form by scan_attribution.
template <class A>
bool scan_attribution_written(RowScanner& s, A& a) {
  static constexpr Literal kAttributed = ",\"attribution\":{\"attributed\":", kAttribution = ",\"attribution\":";
  if (s.literal(kAttributed)) {
    a.kind = Attribution::Kind::Attributed;
    a.track = MeetingTrack::Microphone;
    a.by_human = false;
    return s.string(a.speaker) && s.take('}');
  }
  return s.literal(kAttribution) && scan_attribution(s, a);
}

bool scan_normalize(RowScanner& s, NormalizeFacts& n) {
  static constexpr std::array<MemberKey, 3> kKeys = {"edits", "silent_skips", "degraded"};
  return scan_record(
      s, kKeys, 0b111,
      [&](std::size_t i) {
        switch (i) {
          case 0: return s.number(n.edits);
          case 1: return s.number(n.silent_skips);
          default: return s.boolean(n.degraded);
        }
      },
      kNoDefaults);
}

// UtteranceId or UtteranceIdView.
template <class Id>
bool scan_utterance_id(RowScanner& s, Id& id) {
  static constexpr std::array<MemberKey, 2> kKeys = {"meeting_id", "seq"};
  return scan_record(
      s, kKeys, 0b11, [&](std::size_t i) { return i == 0 ? s.meeting_id(id.meeting_id) : s.number(id.seq); }, kNoDefaults);
}

// The meeting row as the writer writes it: every member in the writer's order with nothing
// between them, as one run of comparisons. Listings read thousands of such rows.
bool scan_meeting_record_written(RowScanner& s, MeetingRecord& r) {
  static constexpr Literal kId = "{\"id\":", kStarted = ",\"started_at_unix_ms\":", kEnded = ",\"ended_at_unix_ms\":",
                           kState = ",\"state\":", kDuration = ",\"duration_ms\":", kTracks = ",\"tracks\":",
                           kRetention = ",\"retention\":", kNotes = ",\"notes\":", kContext = ",\"context\":{\"text\":",
                           kRev = ",\"rev\":", kFiling = "},\"filing\":{\"project\":", kTags = ",\"tags\":",
                           kScope = "},\"notes_scope\":", kTitle = ",\"title\":", kInvite = ",\"invite\":";
  return s.literal(kId) && s.string(r.id) && s.literal(kStarted) && s.written_number(r.started_at_unix_ms) && s.literal(kEnded) &&
         scan_optional<true>(s, r.ended_at_unix_ms, [&](std::uint64_t& v) { return s.written_number(v); }) && s.literal(kState) &&
         scan_meeting_state(s, r.state) && s.literal(kDuration) && s.written_number(r.duration_ms) && s.literal(kTracks) &&
         scan_list<true>(s, r.tracks, [&](AudioTrackRef& t) { return scan_track_ref_written(s, t); }) && s.literal(kRetention) &&
         scan_codec_name(s, r.retention) && s.literal(kNotes) && scan_trace_name(s, r.notes) && s.literal(kContext) &&
         s.string(r.context.text) && s.literal(kRev) && s.written_number(r.context.rev) && s.literal(kFiling) &&
         scan_optional<true>(s, r.filing.project, [&](std::string& p) { return s.string(p); }) && s.literal(kTags) &&
         scan_list<true>(s, r.filing.tags, [&](std::string& t) { return s.string(t); }) && s.literal(kScope) &&
         scan_codec_name(s, r.notes_scope) && s.literal(kTitle) &&
         scan_optional<true>(s, r.title, [&](std::string& t) { return s.string(t); }) && s.literal(kInvite) &&
         scan_optional<true>(s, r.invite, [&](MeetingInvite& v) { return scan_by_codec(s, v); }) && s.take('}') && s.at_end();
}

// Members in any order, white space anywhere.
bool scan_meeting_record_members(RowScanner& s, MeetingRecord& r) {
  static constexpr std::array<MemberKey, 13> kKeys = {
      "id",     "started_at_unix_ms", "ended_at_unix_ms", "state",       "duration_ms", "tracks", "retention",
      "notes",  "context",            "filing",           "notes_scope", "title",       "invite"};
  // id, started_at_unix_ms, state, duration_ms, tracks and retention.
  constexpr std::uint32_t kRequired = 0b1111011;
  const bool ok = scan_record(
      s, kKeys, kRequired,
      [&](std::size_t i) {
        switch (i) {
          case 0: return s.string(r.id);
          case 1: return s.number(r.started_at_unix_ms);
          case 2: return scan_optional(s, r.ended_at_unix_ms, [&](std::uint64_t& v) { return s.number(v); });
          case 3: return scan_meeting_state(s, r.state);
          case 4: return s.number(r.duration_ms);
          case 5: return scan_list(s, r.tracks, [&](AudioTrackRef& t) { return scan_track_ref(s, t); });
          case 6: return scan_codec_name(s, r.retention);
          case 7: return scan_trace_name(s, r.notes);
          case 8: return scan_context(s, r.context);
          case 9: return scan_filing(s, r.filing);
          case 10: return scan_codec_name(s, r.notes_scope);
          case 11: return scan_optional(s, r.title, [&](std::string& t) { return s.string(t); });
          default: return scan_optional(s, r.invite, [&](MeetingInvite& v) { return scan_by_codec(s, v); });
        }
      },
      [&](std::size_t i) {
        switch (i) {
          case 2: r.ended_at_unix_ms.reset(); break;
          case 7: r.notes = {}; break;
          case 8: r.context.text.clear(); r.context.rev = 0; break;
          case 9: r.filing.project.reset(); r.filing.tags.clear(); break;
          case 10: r.notes_scope = {}; break;
          case 11: r.title.reset(); break;
          case 12: r.invite.reset(); break;
          default: break;
        }
      });
  return ok && s.at_end();
}

// Utterance or UtteranceRowView, as the writer writes it.
template <class U>
bool scan_utterance_written(RowScanner& s, U& u) {
  static constexpr Literal kId = "{\"id\":{\"meeting_id\":", kSeq = ",\"seq\":", kTrack = "},\"track\":",
                           kRevision = ",\"revision\":", kEpoch = ",\"epoch\":",
                           kRawText = ",\"raw_text\":", kText = ",\"text\":", kEdits = ",\"normalize\":{\"edits\":",
                           kSkips = ",\"silent_skips\":", kDegraded = ",\"degraded\":",
                           kSamples = "},\"samples\":{\"start\":", kEnd = ",\"end\":",
                           kHostMs = "},\"host_ms\":{\"start\":", kSlots = "},\"slots\":{\"start\":", kClose = "}}";
  return s.literal(kId) && s.meeting_id(u.id.meeting_id) && s.literal(kSeq) && s.written_number(u.id.seq) && s.literal(kTrack) &&
         scan_trace_name(s, u.track) && scan_attribution_written(s, u.attribution) &&
         s.literal(kRevision) && s.written_number(u.revision) && s.literal(kEpoch) && s.written_number(u.epoch) && s.literal(kRawText) &&
         s.string(u.raw_text) && s.literal(kText) && s.string(u.text) && s.literal(kEdits) && s.written_number(u.normalize.edits) &&
         s.literal(kSkips) && s.written_number(u.normalize.silent_skips) && s.literal(kDegraded) &&
         s.boolean(u.normalize.degraded) && s.literal(kSamples) && s.written_number(u.samples.start) && s.literal(kEnd) &&
         s.written_number(u.samples.end) && s.literal(kHostMs) && s.written_number(u.host_ms.start) && s.literal(kEnd) &&
         s.written_number(u.host_ms.end) && s.literal(kSlots) && s.written_number(u.slots.start) && s.literal(kEnd) &&
         s.written_number(u.slots.end) && s.literal(kClose) && s.at_end();
}

template <class U>
bool scan_utterance_members(RowScanner& s, U& u) {
  static constexpr std::array<MemberKey, 11> kKeys = {"id",       "track",     "attribution", "revision",
                                                      "epoch",    "raw_text",  "text",        "normalize",
                                                      "samples",  "host_ms",   "slots"};
  const bool ok = scan_record(
      s, kKeys, 0b111'1111'1111,
      [&](std::size_t i) {
        switch (i) {
          case 0: return scan_utterance_id(s, u.id);
          case 1: return scan_trace_name(s, u.track);
          case 2: return scan_attribution(s, u.attribution);
          case 3: return s.number(u.revision);
          case 4: return s.number(u.epoch);
          case 5: return s.string(u.raw_text);
          case 6: return s.string(u.text);
          case 7: return scan_normalize(s, u.normalize);
          case 8: return scan_range(s, u.samples);
          case 9: return scan_range(s, u.host_ms);
          default: return scan_range(s, u.slots);
        }
      },
      kNoDefaults);
  return ok && s.at_end();
}

template <class U>
bool scan_utterance_any(std::string_view text, U& u, ViewTexts* views) {
  {
    RowScanner s(text, views);
    if (scan_utterance_written(s, u)) return true;
  }
  RowScanner s(text, views);
  return scan_utterance_members(s, u);
}

}  // namespace

bool scan_meeting_record(std::string_view text, MeetingRecord& r) {
  {
    RowScanner s(text);
    if (scan_meeting_record_written(s, r)) return true;
  }
  RowScanner s(text);
  return scan_meeting_record_members(s, r);
}

bool scan_utterance(std::string_view text, Utterance& u) { return scan_utterance_any(text, u, nullptr); }

bool scan_utterance_view(std::string_view text, UtteranceRowView& u, TextArena& arena, std::string_view& shared_meeting_id) {
  ViewTexts views{arena, shared_meeting_id};
  const bool ok = scan_utterance_any(text, u, &views);
  shared_meeting_id = views.meeting_id;
  return ok;
}

namespace {

template <class T>
velto_base::json::Result<void> read_by_codec(std::string_view text, T& out) {
  auto value = velto_base::json::from_text<T>(text);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace

velto_base::json::Result<void> read_stored_row(std::string_view text, MeetingRecord& out) {
  if (scan_meeting_record(text, out)) return {};
  return read_by_codec(text, out);
}

velto_base::json::Result<void> read_stored_row(std::string_view text, Utterance& out) {
  if (scan_utterance(text, out)) return {};
  return read_by_codec(text, out);
}

velto_base::json::Result<void> read_stored_row(std::string_view text, UtteranceRowView& out, TextArena& arena,
                                               std::string_view& shared_meeting_id) {
  if (scan_utterance_view(text, out, arena, shared_meeting_id)) return {};
  auto value = velto_base::json::from_text<Utterance>(text);
  if (!value) return std::unexpected(std::move(value.error()));
  out = keep_utterance(*value, arena, shared_meeting_id);
  return {};
}

}  // namespace velto_core::meeting::store
