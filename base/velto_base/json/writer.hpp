#pragma once
// The writing side of our JSON records: a streaming writer in two styles.
//   Compact: no white space at all ({"a":1,"b":[1,2]}).
//   Pretty:  one member or element per line, two spaces per level, "key": value, an empty
//            array or object as [] or {}, no newline after the last closing bracket.
// Members come out in the order they are written, so a record keeps its declaration order.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto_base::json {

class Value;

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value is this member's.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void unsigned_number(std::uint64_t u);
  void signed_number(std::int64_t i);
  // Shortest text that reads back as the same 64-bit (or 32-bit) value; null when not finite.
  void float64(double f);
  void float32(float f);
  // Standard escapes for the quotation mark, backslash and control characters; everything
  // else as UTF-8 (an invalid byte sequence is written as U+FFFD).
  void string(std::string_view s);
  // Text that is already JSON, written as one value as it stands (a trusted writer's own
  // compact output; it is not re-indented in the pretty style).
  void raw(std::string_view json_text);

  // Refuses the whole write (a record that must not be written, such as a NaN figure); the
  // first refusal wins and the writer keeps going harmlessly.
  void fail(std::string message);
  bool failed() const { return failed_; }

  // The text, or the first refusal.
  [[nodiscard]] std::expected<std::string, std::string> finish() &&;

 private:
  void before_value();
  void newline_indent();

  Style style_;
  std::string out_;
  // One entry per open container: whether it has a member or element yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string failure_;
};

// Shortest round-trip texts: "1.0" for integral values, "0.1", "1e20", "1e-7"; "NaN", "inf", "-inf"
// for non-finite values (which writers turn into null or refuse).
std::string float64_text(double f);
std::string float32_text(float f);
// The string as a JSON string literal with the writer's escapes.
std::string quoted(std::string_view s);

// A parsed document as it stands: members in their order, repeated keys too.
void write_parsed(Writer& w, const Value& v);

}  // namespace velto_base::json
