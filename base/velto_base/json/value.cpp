/*
 * Holds the JSON value type, the wording of reading errors and the strict parser. A value keeps
 * its string, items or members in shared storage, and kind_ says which of them is alive, so
 * building, destroying and changing kind_ must go together. parse runs one Parser over the text:
 * value() looks at the first byte and hands over to the routine for that kind, and arrays and
 * objects call value() again for their contents. A routine that fails stores its error in err_ and
 * returns false, which each caller passes up until document() returns the error.
 */
#include "velto_base/json/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_base::json {

// An unknown position leaves the bare message, as for values made from a tree.
std::string Error::text() const {
  if (!pos.known()) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// Destroys the storage that kind_ names and falls back to Null, so a second call does nothing. The
// position stays as it was.
void Value::reset() noexcept {
  switch (kind_) {
    case Kind::String:
      s_.~basic_string();
      break;
    case Kind::Array:
      items_.~vector();
      break;
    case Kind::Object:
      members_.~vector();
      break;
    default:
      break;
  }
  kind_ = Kind::Null;
}

// Builds over whatever is here without destroying it, so this value must be fresh or just reset.
// `o` keeps its kind_ and a moved-from string or vector, which still needs its own destruction.
void Value::take(Value&& o) noexcept {
  kind_ = o.kind_;
  pos_ = o.pos_;
  n_ = o.n_;
  switch (kind_) {
    case Kind::String:
      new (&s_) std::string(std::move(o.s_));
      break;
    case Kind::Array:
      new (&items_) std::vector<Value>(std::move(o.items_));
      break;
    case Kind::Object:
      new (&members_) std::vector<Member>(std::move(o.members_));
      break;
    default:
      break;
  }
}

// Like take, this needs a value that holds no storage. An allocation may throw here, so kind_ is
// set after the storage exists and never names a string or vector that was not built.
void Value::copy(const Value& o) {
  switch (o.kind_) {
    case Kind::String:
      new (&s_) std::string(o.s_);
      break;
    case Kind::Array:
      new (&items_) std::vector<Value>(o.items_);
      break;
    case Kind::Object:
      new (&members_) std::vector<Member>(o.members_);
      break;
    default:
      break;
  }
  kind_ = o.kind_;
  pos_ = o.pos_;
  n_ = o.n_;
}

Value::Value(const Value& o) { copy(o); }

Value::Value(Value&& o) noexcept { take(std::move(o)); }

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // The copy is made before anything is destroyed: a throwing allocation leaves this value
    // unchanged, and `o` may be an item of this very value, as in `v = v.items()[1]`.
    Value c(o);
    reset();
    take(std::move(c));
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  // A scalar or a string cannot contain another value, so `o` lies outside and can be taken
  // directly.
  if (kind_ != Kind::Array && kind_ != Kind::Object) {
    reset();
    take(std::move(o));
  } else {
    // `o` may live inside this value (a member's value assigned to its object).
    Value moved(std::move(o));
    // This destroys the container and, if `o` was inside it, `o` too; `moved` already holds its
    // contents.
    reset();
    take(std::move(moved));
  }
  return *this;
}

const std::string& Value::as_string() const {
  // The result is a reference, so other kinds need an empty string that outlives the call.
  static const std::string empty;
  return kind_ == Kind::String ? s_ : empty;
}

// Turns any other kind into an empty array first, dropping what it held; a string "x" becomes [].
// The position is kept.
std::vector<Value>& Value::mutable_items() {
  if (kind_ != Kind::Array) {
    reset();
    new (&items_) std::vector<Value>();
    kind_ = Kind::Array;
  }
  return items_;
}

// The same for objects: a value of another kind loses its contents and becomes an empty object.
std::vector<Value::Member>& Value::mutable_members() {
  if (kind_ != Kind::Object) {
    reset();
    new (&members_) std::vector<Member>();
    kind_ = Kind::Object;
  }
  return members_;
}

Value Value::null(Pos pos) {
  Value v;
  v.pos_ = pos;
  return v;
}

Value Value::boolean(bool b, Pos pos) {
  Value v;
  v.kind_ = Kind::Bool;
  v.n_.b = b;
  v.pos_ = pos;
  return v;
}

Value Value::unsigned_number(std::uint64_t u, Pos pos) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.n_.u = u;
  v.pos_ = pos;
  return v;
}

Value Value::signed_number(std::int64_t i, Pos pos) {
  // Zero and above become Unsigned, so equal integers get the same kind whichever function made
  // them; Signed is left for negative numbers.
  if (i >= 0) return unsigned_number(static_cast<std::uint64_t>(i), pos);
  Value v;
  v.kind_ = Kind::Signed;
  v.n_.i = i;
  v.pos_ = pos;
  return v;
}

Value Value::float_number(double f, Pos pos) {
  Value v;
  v.kind_ = Kind::Float;
  v.n_.f = f;
  v.pos_ = pos;
  return v;
}

Value Value::string(std::string s, Pos pos) {
  Value v;
  new (&v.s_) std::string(std::move(s));
  v.kind_ = Kind::String;
  v.pos_ = pos;
  return v;
}

Value Value::array(std::vector<Value> items, Pos pos) {
  Value v;
  new (&v.items_) std::vector<Value>(std::move(items));
  v.kind_ = Kind::Array;
  v.pos_ = pos;
  return v;
}

Value Value::object(std::vector<Member> members, Pos pos) {
  Value v;
  new (&v.members_) std::vector<Member>(std::move(members));
  v.kind_ = Kind::Object;
  v.pos_ = pos;
  return v;
}

// Searches in order and returns the first match, whereas to_tree keeps the last: for
// {"a":1,"a":-2} this finds 1. A value that is no object has no members and gives null. The
// pointer leads into the member list and is good until that list changes.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// A found number as reading errors name it ("floating point `12.5`"): the C library's
// shortest form, whole values with ".0"; the writers' layout is another.
std::string found_float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
  std::string s(buf.data(), ec == std::errc() ? end : buf.data());
  // The shortest form of 3.0 is "3", which would read as an integer, so it becomes "3.0"; "12.5"
  // and "1e+20" already show that they are floating.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Names the value found, for the first half of an error message. Scalars and strings show their
// content, while containers give just their kind, so a large one cannot flood the message.
std::string Value::unexpected() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return n_.b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", n_.u);
    case Kind::Signed:
      return fmt::format("integer `{}`", n_.i);
    case Kind::Float:
      return fmt::format("floating point `{}`", found_float_text(n_.f));
    case Kind::String:
      return fmt::format("string {}", json::quoted(s_));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// For a value of the wrong kind; invalid_value is for the right kind with contents that do not
// fit, such as -3 for an unsigned field. Both take the position from the value found.
Error invalid_type(const Value& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found.unexpected(), expected), found.pos()};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found.unexpected(), expected), found.pos()};
}

Error invalid_length(std::size_t found, std::string_view expected, Pos pos) {
  return {fmt::format("invalid length {}, expected {}", found, expected), pos};
}

Error missing_field(std::string_view key, Pos pos) { return {fmt::format("missing field `{}`", key), pos}; }

Error duplicate_field(std::string_view key, Pos pos) { return {fmt::format("duplicate field `{}`", key), pos}; }

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached with three names or more; the callers handle an empty list themselves, since it would
  // leave "one of " with nothing after it.
  std::string list = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return list;
}

}  // namespace

Error unknown_variant(std::string_view name, std::span<const std::string_view> accepted, Pos pos) {
  if (accepted.empty()) return {fmt::format("unknown variant `{}`, there are no variants", name), pos};
  return {fmt::format("unknown variant `{}`, expected {}", name, expected_names(accepted)), pos};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Pos pos) {
  if (expected.empty()) return {fmt::format("unknown field `{}`, there are no fields", key), pos};
  return {fmt::format("unknown field `{}`, expected {}", key, expected_names(expected)), pos};
}

std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} {}", expecting, count, count == 1 ? "element" : "elements");
}

// Accepts the two spellings of a variant: "a" gives the tag a with a null payload, and {"a":3}
// gives the tag a with a pointer to the 3. That pointer leads into `v`, so `v` must outlive its
// use.
Result<VariantTag> read_variant_tag(const Value& v, std::string_view expecting) {
  if (v.is_string()) return VariantTag{v.as_string(), nullptr, v.pos()};
  if (v.is_object()) {
    // An object with no key or with several names no single variant, so it is refused by its
    // length and not as a wrong type.
    if (v.members().size() != 1) return std::unexpected(invalid_length(v.members().size(), "map with a single key", v.pos()));
    const auto& m = v.members()[0];
    return VariantTag{m.key, &m.value, m.key_pos};
  }
  return std::unexpected(invalid_type(v, expecting));
}

// The parser fills a fresh (null) value in place rather than moving a made one into it.
struct ValueParts {
  // The kind is set before any byte is read into the string, so a value abandoned halfway through
  // a bad string is still destroyed properly.
  static std::string& string(Value& v) {
    new (&v.s_) std::string();
    v.kind_ = Value::Kind::String;
    return v.s_;
  }
  static void scalar(Value& v, Value::Kind kind, Value::Scalar n, Pos pos) {
    v.kind_ = kind;
    v.n_ = n;
    v.pos_ = pos;
  }
  static void items(Value& v, std::vector<Value>&& items, Pos pos) {
    new (&v.items_) std::vector<Value>(std::move(items));
    v.kind_ = Value::Kind::Array;
    v.pos_ = pos;
  }
  static void members(Value& v, std::vector<Value::Member>&& members, Pos pos) {
    new (&v.members_) std::vector<Value::Member>(std::move(members));
    v.kind_ = Value::Kind::Object;
    v.pos_ = pos;
  }
  static void place(Value& v, Pos pos) { v.pos_ = pos; }
};

namespace {

// The outermost container has depth 0, so 128 nested containers are read and the 129th is refused.
// This bounds the recursion, and with it the stack that hostile or broken text can use.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  [[nodiscard]] Result<Value> document() {
    skip_ws();
    Value v;
    // A false result means that err_ is filled; it is moved out, as the parser is finished.
    if (!value(0, v)) return std::unexpected(std::move(err_));
    skip_ws();
    if (i_ < t_.size()) return std::unexpected(error_here("trailing characters"));
    return v;
  }

 private:
  std::string_view t_;
  // Index of the next unread byte; all before it has been consumed.
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Index of the first byte of the current line, from which columns are counted.
  std::size_t line_start_ = 0;
  Error err_;
  // The items and members of the containers being read, innermost last: each container takes
  // its own in one allocation of the exact size when it closes, never growing a list of its own.
  std::vector<Value> items_;
  // Entries below a container's starting size belong to the containers around it and must not be
  // touched while it is read.
  std::vector<Value::Member> members_;

  // Position of the byte at index `at` (for the last consumed byte, i_ - 1).
  Pos pos_of(std::size_t at) const {
    return {line_, static_cast<std::uint32_t>(at >= line_start_ ? at - line_start_ + 1 : 0)};
  }
  Pos last() const { return i_ == 0 ? Pos{1, 0} : pos_of(i_ - 1); }
  // At the end of the text there is no byte to point at, so the last consumed one is named
  // instead.
  Error error_here(std::string_view msg) const { return {std::string(msg), i_ < t_.size() ? pos_of(i_) : last()}; }
  Error error_last(std::string_view msg) const { return {std::string(msg), last()}; }
  bool fail_here(std::string_view msg) {
    err_ = error_here(msg);
    return false;
  }
  bool fail_last(std::string_view msg) {
    err_ = error_last(msg);
    return false;
  }
  bool fail(Error e) {
    err_ = std::move(e);
    return false;
  }

  bool eof() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }

  void skip_ws() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '\n') {
        ++i_;
        // Lines are counted here and nowhere else, which suffices because strings refuse raw
        // newlines.
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // Expects whitespace already skipped and `out` still null. On success i_ stands just after the
  // value, and the value's position is that of its last byte.
  [[nodiscard]] bool value(int depth, Value& out) {
    if (eof()) return fail_last("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return object(depth, out);
      case '[':
        return array(depth, out);
      case '"': {
        if (!string(ValueParts::string(out))) return false;
        ValueParts::place(out, last());
        return true;
      }
      case 't':
        return literal("true", out);
      case 'f':
        return literal("false", out);
      case 'n':
        return literal("null", out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail_here("expected value");
    }
  }

  // Compares byte by byte so that errors name the exact place: "nul1" fails at column 4, while
  // "tru" is reported as ending early.
  [[nodiscard]] bool literal(std::string_view word, Value& out) {
    for (char c : word) {
      if (eof()) return fail_last("EOF while parsing a value");
      if (peek() != c) return fail_here("expected ident");
      ++i_;
    }
    // `out` is null already, so the word null needs a position and nothing else.
    if (word[0] == 'n') {
      ValueParts::place(out, last());
    } else {
      ValueParts::scalar(out, Value::Kind::Bool, {.b = word[0] == 't'}, last());
    }
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks JSON's grammar by hand first and converts afterwards, because from_chars alone would
  // stop at the first byte it cannot use and accept "01" or "1.".
  [[nodiscard]] bool number(Value& out) {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    if (eof()) return fail_last("EOF while parsing a value");
    if (!digit(peek())) return fail_here("invalid number");
    if (peek() == '0') {
      ++i_;
      // A leading zero must stand alone before the point or exponent, so "01" fails at its second
      // digit.
      if (!eof() && digit(peek())) return fail_here("invalid number");
    } else {
      while (!eof() && digit(peek())) ++i_;
    }
    // Set by the spelling and not by the value: 1.0 and 1e2 are Float though they are whole.
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (eof()) return fail_last("EOF while parsing a value");
      if (!digit(peek())) return fail_here("invalid number");
      while (!eof() && digit(peek())) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) return fail_last("EOF while parsing a value");
      if (!digit(peek())) return fail_here("invalid number");
      while (!eof() && digit(peek())) ++i_;
    }
    const std::string_view text = t_.substr(start, i_ - start);
    const Pos at = last();
    if (!is_float) {
      std::uint64_t mag = 0;
      // from_chars takes no minus sign for an unsigned type, so the magnitude is read without it.
      const std::string_view digits = negative ? text.substr(1) : text;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (ec == std::errc()) {
        // "-0" becomes Unsigned 0, whereas "-0.0" takes the floating path and keeps its sign.
        if (!negative || mag == 0) {
          ValueParts::scalar(out, Value::Kind::Unsigned, {.u = mag}, at);
          return true;
        }
        // A negative magnitude may reach 2^63, one more than INT64_MAX. That one value cannot be
        // negated as a signed number, so INT64_MIN is written directly; anything larger goes on to
        // the floating path.
        if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          const std::int64_t i =
              mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag);
          ValueParts::scalar(out, Value::Kind::Signed, {.i = i}, at);
          return true;
        }
      }
      // Too large for 64 bits: kept as a floating value, like every JSON reader of ours.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow cannot be held.
      bool tiny = false;
      auto e = text.find_first_of("eE");
      if (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-') tiny = true;
      if (!tiny) return fail(Error{"number out of range", at});
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return fail(Error{"number out of range", at});
    }
    ValueParts::scalar(out, Value::Kind::Float, {.f = d}, at);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four digits after the `u`, each shifting the earlier ones up by 16: 00e9 gives
  // 14 * 16 + 9 = 233. A bad digit is reported at its own place.
  [[nodiscard]] bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail_last("EOF while parsing a string");
      int h = hex(peek());
      if (h < 0) return fail_here("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // The plain bytes from i_ up to the next quote, escape, control character or multi-byte
  // sequence: stored records are mostly such runs.
  std::size_t plain_run_end(std::size_t j) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // As signed bytes, control characters and bytes from 0x80 up are both below 0x20.
    const __m128i space = _mm_set1_epi8(0x20);
    // Whole blocks of 16 are loaded only while that many bytes remain, so no load passes the end
    // of the text. `j` must not exceed the size, or the unsigned subtraction would wrap.
    while (t_.size() - j >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + j));
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                           _mm_cmplt_epi8(v, space));
      const int mask = _mm_movemask_epi8(special);
      // Bit k of the mask stands for byte j + k, so the lowest set bit is the first special byte:
      // a mask of binary 1000 gives j + 3.
      if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      j += 16;
    }
#endif
    // Finishes the last bytes, fewer than 16, or the whole run where SSE2 is absent.
    while (j < t_.size()) {
      const auto b = static_cast<unsigned char>(t_[j]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++j;
    }
    return j;
  }

  // Starts on the opening quote and ends just after the closing one. `out` must come in empty,
  // since the loop below appends to it.
  [[nodiscard]] bool string(std::string& out) {
    ++i_;  // opening quote
    {
      // The usual string has nothing to decode: taken in one piece.
      const std::size_t j = plain_run_end(i_);
      // If the run stops at anything but a quote, nothing has been consumed and the loop below
      // begins again from the first byte.
      if (j < t_.size() && t_[j] == '"') {
        out.assign(t_.data() + i_, j - i_);
        i_ = j + 1;
        return true;
      }
    }
    while (true) {
      if (eof()) return fail_last("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (eof()) return fail_last("EOF while parsing a string");
        const char e = peek();
        // The escape letter is consumed before it is judged, so the error for an unknown one,
        // raised from the last byte, points at the letter itself.
        ++i_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t code = 0;
            if (!hex4(code)) return false;
            // A low surrogate is valid only as the second half of a pair, which is read further
            // down.
            if (code >= 0xDC00 && code <= 0xDFFF) return fail_last("invalid unicode code point");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
                return fail_last("lone leading surrogate in hex escape");
              }
              i_ += 2;
              std::uint32_t low = 0;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail_last("invalid unicode code point");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, static_cast<char32_t>(code));
            break;
          }
          default:
            return fail_last("invalid escape");
        }
        continue;
      }
      if (u < 0x80) {
        // The byte at i_ is known to be plain, so the search starts after it and each pass moves
        // on by at least one byte.
        const std::size_t j = plain_run_end(i_ + 1);
        out.append(t_.data() + i_, j - i_);
        i_ = j;
        continue;
      }
      // A length of 0 marks bytes that are not valid UTF-8; a good sequence is copied whole.
      const std::size_t n = text::utf8_sequence_length(t_, i_);
      if (n == 0) return fail_here("invalid unicode code point");
      out.append(t_.substr(i_, n));
      i_ += n;
    }
  }

  // The items read since `base`, moved out of the shared list into one of their own.
  template <class T>
  static std::vector<T> take_from(std::vector<T>& stack, std::size_t base) {
    // With a base of 1, a list of x, a, b gives a and b to the new vector and keeps x.
    std::vector<T> own(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                       std::make_move_iterator(stack.end()));
    // Drops the moved-from entries but keeps the capacity, so later containers reuse the room.
    stack.resize(base);
    return own;
  }

  [[nodiscard]] bool array(int depth, Value& out) {
    // Checked before the bracket is consumed, so the error points at the bracket that goes too
    // deep.
    if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
    ++i_;
    skip_ws();
    if (eof()) return fail_last("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      ValueParts::items(out, {}, last());
      return true;
    }
    // Marks where this array's items begin. In [1,[2,3]] the inner array starts at 1, takes 2 and
    // 3 when it closes, and leaves the 1 for the outer array.
    const std::size_t base = items_.size();
    while (true) {
      // An inner container leaves the shared list as it found it.
      Value item;
      // On failure the items read so far stay in the shared list; the whole parse ends then, so
      // nothing reads them again.
      if (!value(depth + 1, item)) return false;
      items_.push_back(std::move(item));
      skip_ws();
      if (eof()) return fail_last("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        ValueParts::items(out, take_from(items_, base), last());
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (eof()) return fail_last("EOF while parsing a list");
      // Needs its own check, as value() would report a bracket here as "expected value".
      if (peek() == ']') return fail_here("trailing comma");
    }
  }

  // Follows the same scheme as array, with the shared member list. Repeated keys are not refused:
  // each stays as a member of its own, in the order of the text.
  [[nodiscard]] bool object(int depth, Value& out) {
    if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
    ++i_;
    skip_ws();
    if (eof()) return fail_last("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      ValueParts::members(out, {}, last());
      return true;
    }
    const std::size_t base = members_.size();
    while (true) {
      if (eof()) return fail_last("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      // The key goes straight into its member; the value is read apart, since an inner
      // container may move the shared list while it reads.
      const std::size_t at = members_.size();
      members_.emplace_back();
      // Reading a string adds no members, so the reference to this key stays good throughout the
      // call.
      if (!string(members_[at].key)) return false;
      members_[at].key_pos = last();
      skip_ws();
      if (eof()) return fail_last("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++i_;
      skip_ws();
      Value v;
      if (!value(depth + 1, v)) return false;
      // The member is found again by its index, which still fits because inner objects have
      // removed their own entries.
      members_[at].value = std::move(v);
      skip_ws();
      if (eof()) return fail_last("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        ValueParts::members(out, take_from(members_, base), last());
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (eof()) return fail_last("EOF while parsing an object");
      // In {"a":1,} the error names the closing brace, column 8, and not the comma.
      if (peek() == '}') return fail_here("trailing comma");
    }
  }
};

}  // namespace

// The parser views `text` just during this call; the document owns its strings, so the text may go
// away afterwards.
Result<Value> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace velto_base::json
