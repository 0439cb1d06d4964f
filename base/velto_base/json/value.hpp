#pragma once
// The strict reading side of our JSON records: a parsed document that keeps every object
// member in the order written (a repeated key included, so that a record reader can refuse
// it) and the line and column of each value, plus the reading-error texts every reader shares.
//
// Most code never touches this directly: see codec.hpp for how a record is declared.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto_base::json {

// 1-based line and column of the last byte of a value; {0, 0} when the value did not come
// from text (a tree built in memory), and then errors carry no position.
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Pos&, const Pos&) = default;
};

// A reading (or parsing) error: the message and where it was found.
struct Error {
  std::string message;
  Pos pos;
  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  struct Member;

  // One kind's storage at a time: documents hold thousands of values, and every member of
  // every kind at once made each several times larger than its content.
  Value() noexcept {}
  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() { reset(); }

  static Value null(Pos pos = {});
  static Value boolean(bool b, Pos pos = {});
  static Value unsigned_number(std::uint64_t u, Pos pos = {});
  // Non-negative values become Unsigned, as the parser makes them.
  static Value signed_number(std::int64_t i, Pos pos = {});
  static Value float_number(double f, Pos pos = {});
  static Value string(std::string s, Pos pos = {});
  static Value array(std::vector<Value> items, Pos pos = {});
  static Value object(std::vector<Member> members, Pos pos = {});

  Kind kind() const { return kind_; }
  Pos pos() const { return pos_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  // Integers: Unsigned for 0 and up, Signed only for negative numbers; Float for any number
  // written with a fraction or an exponent, or too large for 64 bits.
  bool is_integer() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }

  bool as_bool() const { return kind_ == Kind::Bool && n_.b; }
  std::uint64_t as_unsigned() const { return kind_ == Kind::Unsigned ? n_.u : 0; }
  std::int64_t as_signed() const { return kind_ == Kind::Signed ? n_.i : 0; }
  double as_float() const { return kind_ == Kind::Float ? n_.f : 0; }
  const std::string& as_string() const;
  std::span<const Value> items() const;
  // Defined below, where Member is complete (clang needs it for the span).
  std::span<const Member> members() const;
  // The list itself; a value of another kind becomes an empty list of that kind first.
  std::vector<Value>& mutable_items();
  std::vector<Member>& mutable_members();

  // The first member of that key, or null when there is none.
  const Value* find(std::string_view key) const;

  // What was found, in the words of reading errors: "integer `5`", "string \"x\"", "map"...
  std::string unexpected() const;

 private:
  friend struct ValueParts;
  void reset() noexcept;
  void take(Value&& o) noexcept;
  void copy(const Value& o);

  Kind kind_ = Kind::Null;
  Pos pos_;
  union Scalar {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  } n_{.u = 0};
  union {
    std::string s_;
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
};

struct Value::Member {
  std::string key;
  Value value;
  Pos key_pos;
};

inline std::span<const Value> Value::items() const {
  if (kind_ != Kind::Array) return {};
  return items_;
}
inline std::span<const Value::Member> Value::members() const {
  if (kind_ != Kind::Object) return {};
  return members_;
}

// Parses one JSON document (RFC 8259, UTF-8; white space around it allowed, nothing else).
// Objects keep repeated keys; numbers keep their integer or floating nature.
[[nodiscard]] Result<Value> parse(std::string_view text);


// The shared error texts of every record reader.
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t found, std::string_view expected, Pos pos);
Error missing_field(std::string_view key, Pos pos);
Error duplicate_field(std::string_view key, Pos pos);
// "unknown field `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Pos pos);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> accepted, Pos pos);
// "struct X with 47 elements" for the too-short array form of a record.
std::string with_elements(std::string_view expecting, std::size_t count);

// The name of a value of a closed set, and its payload, in either accepted form: a JSON string
// naming it (payload null), or an object with exactly one member whose key names it (payload:
// that member's value). Anything else is refused with `expecting` ("enum PasteCombo").
struct VariantTag {
  std::string_view name;
  const Value* payload = nullptr;
  Pos pos;
};
[[nodiscard]] Result<VariantTag> read_variant_tag(const Value& v, std::string_view expecting);

}  // namespace velto_base::json
