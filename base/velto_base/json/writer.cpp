/*
 * Builds JSON text by appending to one string, with no tree in between. Every value call goes
 * through before_value, which decides from has_items_ and after_key_ whether a comma, a line break
 * or nothing comes first, so calls must follow document order: a container opened before its
 * contents, a key directly before its value. The number and string helpers at the top also serve
 * the free functions. A refusal recorded by fail surfaces only in finish, which hands over either
 * the text or the message.
 */
#include "velto_base/json/writer.hpp"

#include "velto_base/json/value.hpp"
#include "velto_base/text/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

namespace velto_base::json {

namespace {

// The shortest digits that read back to the same value, laid out as the Ryu printer of the
// records' original writer does: plain decimals for moderate magnitudes (a whole value keeps
// ".0"), an exponent without "+" or leading zeros beyond them ("1e-7", "1.5e17").
template <class F>
std::string float_text(F f) {
  // The names for non-finite values are not JSON, which is why float64 and float32 turn such
  // values into null before they get here.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // Widest plain layout, and the point from which small values take an exponent.
  constexpr int kMaxPoint = std::is_same_v<F, float> ? 13 : 16;
  // A value goes plain while its point stays above this bound: the double 0.00001 has point -4 and
  // stays plain, 1e-7 has point -6 and takes an exponent.
  constexpr int kMinPoint = std::is_same_v<F, float> ? -6 : -5;
  std::array<char, 64> buf{};
  // Without a precision, to_chars gives the shortest digits that read back exactly, in the form
  // "1.23456e+02"; the rest of the function only rearranges them.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped along with the 'e'.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  // Zero returns early, after the sign was written, so negative zero keeps it as "-0.0".
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  // For 123.456 the digits are "123456" and exp10 is 2, so k is -3 and point is 3: three digits go
  // before the decimal point.
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int point = length + k;        // where the decimal point falls within the digits
  // Whole values: 12.0 has digits "12" and k 0, giving "12.0"; 1e15 gets fifteen zeros and has
  // point 16, the last plain size for a double.
  if (k >= 0 && point <= kMaxPoint) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= kMaxPoint) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > kMinPoint && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Scientific form puts one digit before the point, so the exponent is point - 1: 1.5e17 has
    // point 18 and prints 17.
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Copy a valid UTF-8 sequence; replace anything else.
    const std::size_t n = text::utf8_sequence_length(s, i);
    const bool ok = n != 0;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid sequence starting right after a bad byte is still
      // copied; a run of bad bytes gives one replacement for each.
      ++i;
    }
  }
  out += '"';
}

}  // namespace

std::string float64_text(double f) { return float_text(f); }
std::string float32_text(float f) { return float_text(f); }

std::string quoted(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

Writer::Writer(Style style) : style_(style) { out_.reserve(128); }

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_items_.size() * 2, ' ');
}

// Writes what must stand between the previous output and the next value or key. After a key it
// writes nothing, since key already placed the comma and indentation. At the top level there is no
// container to separate items in.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::end_object() {
  // The flag is read before the pop discards it, and the pop comes before the indentation so that
  // the bracket lines up with the parent level. An empty object gets no line break and stays {}.
  const bool any = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (any && style_ == Style::Pretty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool any = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (any && style_ == Style::Pretty) newline_indent();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Set last, because the before_value call above would otherwise clear it and the member's value
  // would get a comma of its own.
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::unsigned_number(std::uint64_t u) {
  before_value();
  // The longest 64-bit integer texts take 20 characters, sign included, so the conversion cannot
  // run out of room.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), u);
  out_.append(buf.data(), end);
}

void Writer::signed_number(std::int64_t i) {
  before_value();
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), i);
  out_.append(buf.data(), end);
}

void Writer::float64(double f) {
  // Tested before before_value, because null calls it too and a second call would add a second
  // comma.
  if (!std::isfinite(f)) return null();
  before_value();
  out_ += float_text(f);
}

void Writer::float32(float f) {
  if (!std::isfinite(f)) return null();
  before_value();
  out_ += float_text(f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(message);
}

// Callable only on an rvalue, as the buffer or the message is moved out and the writer is spent
// afterwards. After a refusal the text written so far is dropped.
std::expected<std::string, std::string> Writer::finish() && {
  if (failed_) return std::unexpected(std::move(failure_));
  return std::move(out_);
}

// Recurses once per nesting level, so the depth of the document sets the stack use.
void write_parsed(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); break;
    case Value::Kind::Bool: w.boolean(v.as_bool()); break;
    case Value::Kind::Unsigned: w.unsigned_number(v.as_unsigned()); break;
    case Value::Kind::Signed: w.signed_number(v.as_signed()); break;
    case Value::Kind::Float: w.float64(v.as_float()); break;
    case Value::Kind::String: w.string(v.as_string()); break;
    case Value::Kind::Array:
      w.begin_array();
      for (const auto& item : v.items()) write_parsed(w, item);
      w.end_array();
      break;
    case Value::Kind::Object:
      w.begin_object();
      for (const auto& m : v.members()) {
        w.key(m.key);
        write_parsed(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace velto_base::json
