#include "velto_base/json/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_base::json {

std::string Error::text() const {
  if (!pos.known()) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

Value Value::null(Pos pos) {
  Value v;
  v.pos_ = pos;
  return v;
}

Value Value::boolean(bool b, Pos pos) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  v.pos_ = pos;
  return v;
}

Value Value::unsigned_number(std::uint64_t u, Pos pos) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.u_ = u;
  v.pos_ = pos;
  return v;
}

Value Value::signed_number(std::int64_t i, Pos pos) {
  if (i >= 0) return unsigned_number(static_cast<std::uint64_t>(i), pos);
  Value v;
  v.kind_ = Kind::Signed;
  v.i_ = i;
  v.pos_ = pos;
  return v;
}

Value Value::float_number(double f, Pos pos) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  v.pos_ = pos;
  return v;
}

Value Value::string(std::string s, Pos pos) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  v.pos_ = pos;
  return v;
}

Value Value::array(std::vector<Value> items, Pos pos) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  v.pos_ = pos;
  return v;
}

Value Value::object(std::vector<Member> members, Pos pos) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  v.pos_ = pos;
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& m : members_) {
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
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string Value::unexpected() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return b_ ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", u_);
    case Kind::Signed:
      return fmt::format("integer `{}`", i_);
    case Kind::Float:
      return fmt::format("floating point `{}`", found_float_text(f_));
    case Kind::String:
      return fmt::format("string {}", json::quoted(s_));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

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

Result<VariantTag> read_variant_tag(const Value& v, std::string_view expecting) {
  if (v.is_string()) return VariantTag{v.as_string(), nullptr, v.pos()};
  if (v.is_object()) {
    if (v.members().size() != 1) return std::unexpected(invalid_length(v.members().size(), "map with a single key", v.pos()));
    const auto& m = v.members()[0];
    return VariantTag{m.key, &m.value, m.key_pos};
  }
  return std::unexpected(invalid_type(v, expecting));
}

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  [[nodiscard]] Result<Value> document() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (i_ < t_.size()) return std::unexpected(error_here("trailing characters"));
    return v;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;

  // Position of the byte at index `at` (for the last consumed byte, i_ - 1).
  Pos pos_of(std::size_t at) const {
    return {line_, static_cast<std::uint32_t>(at >= line_start_ ? at - line_start_ + 1 : 0)};
  }
  Pos last() const { return i_ == 0 ? Pos{1, 0} : pos_of(i_ - 1); }
  Error error_here(std::string_view msg) const { return {std::string(msg), i_ < t_.size() ? pos_of(i_) : last()}; }
  Error error_last(std::string_view msg) const { return {std::string(msg), last()}; }

  bool eof() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }

  void skip_ws() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  [[nodiscard]] Result<Value> value(int depth) {
    if (eof()) return std::unexpected(error_last("EOF while parsing a value"));
    switch (peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return Value::string(std::move(*s), last());
      }
      case 't':
        return literal("true", Value::boolean(true));
      case 'f':
        return literal("false", Value::boolean(false));
      case 'n':
        return literal("null", Value::null());
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        return std::unexpected(error_here("expected value"));
    }
  }

  [[nodiscard]] Result<Value> literal(std::string_view word, Value v) {
    for (char c : word) {
      if (eof()) return std::unexpected(error_last("EOF while parsing a value"));
      if (peek() != c) return std::unexpected(error_here("expected ident"));
      ++i_;
    }
    Value out = std::move(v);
    switch (out.kind()) {
      case Value::Kind::Bool:
        return Value::boolean(out.as_bool(), last());
      default:
        return Value::null(last());
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  [[nodiscard]] Result<Value> number() {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    if (eof()) return std::unexpected(error_last("EOF while parsing a value"));
    if (!digit(peek())) return std::unexpected(error_here("invalid number"));
    if (peek() == '0') {
      ++i_;
      if (!eof() && digit(peek())) return std::unexpected(error_here("invalid number"));
    } else {
      while (!eof() && digit(peek())) ++i_;
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (eof()) return std::unexpected(error_last("EOF while parsing a value"));
      if (!digit(peek())) return std::unexpected(error_here("invalid number"));
      while (!eof() && digit(peek())) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) return std::unexpected(error_last("EOF while parsing a value"));
      if (!digit(peek())) return std::unexpected(error_here("invalid number"));
      while (!eof() && digit(peek())) ++i_;
    }
    const std::string_view text = t_.substr(start, i_ - start);
    const Pos at = last();
    if (!is_float) {
      std::uint64_t mag = 0;
      const std::string_view digits = negative ? text.substr(1) : text;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (ec == std::errc()) {
        if (!negative) return Value::unsigned_number(mag, at);
        if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          return Value::signed_number(mag == static_cast<std::uint64_t>(INT64_MAX) + 1
                                          ? INT64_MIN
                                          : -static_cast<std::int64_t>(mag),
                                      at);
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
      if (!tiny) return std::unexpected(Error{"number out of range", at});
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return std::unexpected(Error{"number out of range", at});
    }
    return Value::float_number(d, at);
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  [[nodiscard]] Result<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return std::unexpected(error_last("EOF while parsing a string"));
      int h = hex(peek());
      if (h < 0) return std::unexpected(error_here("invalid escape"));
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return cp;
  }


  [[nodiscard]] Result<std::string> string() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (eof()) return std::unexpected(error_last("EOF while parsing a string"));
      const char c = peek();
      if (c == '"') {
        ++i_;
        return out;
      }
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20) return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
      if (c == '\\') {
        ++i_;
        if (eof()) return std::unexpected(error_last("EOF while parsing a string"));
        const char e = peek();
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
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            std::uint32_t code = *cp;
            if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error_last("invalid unicode code point"));
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
                return std::unexpected(error_last("lone leading surrogate in hex escape"));
              }
              i_ += 2;
              auto low = hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_last("invalid unicode code point"));
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            text::append_utf8(out, static_cast<char32_t>(code));
            break;
          }
          default:
            return std::unexpected(error_last("invalid escape"));
        }
        continue;
      }
      if (u < 0x80) {
        // A run of plain bytes goes over at once, up to the next quote, escape, control
        // character or multi-byte sequence: stored records are mostly such runs.
        std::size_t j = i_ + 1;
        while (j < t_.size()) {
          const auto b = static_cast<unsigned char>(t_[j]);
          if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
          ++j;
        }
        out.append(t_.data() + i_, j - i_);
        i_ = j;
        continue;
      }
      const std::size_t n = text::utf8_sequence_length(t_, i_);
      if (n == 0) return std::unexpected(error_here("invalid unicode code point"));
      out.append(t_.substr(i_, n));
      i_ += n;
    }
  }

  [[nodiscard]] Result<Value> array(int depth) {
    if (depth >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
    ++i_;
    std::vector<Value> items;
    skip_ws();
    if (eof()) return std::unexpected(error_last("EOF while parsing a list"));
    if (peek() == ']') {
      ++i_;
      return Value::array(std::move(items), last());
    }
    while (true) {
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_ws();
      if (eof()) return std::unexpected(error_last("EOF while parsing a list"));
      if (peek() == ']') {
        ++i_;
        return Value::array(std::move(items), last());
      }
      if (peek() != ',') return std::unexpected(error_here("expected `,` or `]`"));
      ++i_;
      skip_ws();
      if (eof()) return std::unexpected(error_last("EOF while parsing a list"));
      if (peek() == ']') return std::unexpected(error_here("trailing comma"));
    }
  }

  [[nodiscard]] Result<Value> object(int depth) {
    if (depth >= kMaxDepth) return std::unexpected(error_here("recursion limit exceeded"));
    ++i_;
    std::vector<Value::Member> members;
    skip_ws();
    if (eof()) return std::unexpected(error_last("EOF while parsing an object"));
    if (peek() == '}') {
      ++i_;
      return Value::object(std::move(members), last());
    }
    // Records have a handful of members or more; fewer moves of whole values as it grows.
    members.reserve(8);
    while (true) {
      if (eof()) return std::unexpected(error_last("EOF while parsing an object"));
      if (peek() != '"') return std::unexpected(error_here("key must be a string"));
      auto key = string();
      if (!key) return std::unexpected(key.error());
      const Pos key_pos = last();
      skip_ws();
      if (eof()) return std::unexpected(error_last("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(error_here("expected `:`"));
      ++i_;
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      members.push_back({std::move(*key), std::move(*v), key_pos});
      skip_ws();
      if (eof()) return std::unexpected(error_last("EOF while parsing an object"));
      if (peek() == '}') {
        ++i_;
        return Value::object(std::move(members), last());
      }
      if (peek() != ',') return std::unexpected(error_here("expected `,` or `}`"));
      ++i_;
      skip_ws();
      if (eof()) return std::unexpected(error_last("EOF while parsing an object"));
      if (peek() == '}') return std::unexpected(error_here("trailing comma"));
    }
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace velto_base::json
