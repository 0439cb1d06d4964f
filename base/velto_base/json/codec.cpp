#include "velto_base/json/codec.hpp"

#include <fmt/format.h>

namespace velto_base::json {

Result<bool> Codec<bool>::read(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string> Codec<std::string>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

Result<double> Codec<double>::read(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float:
      return v.as_float();
    case Value::Kind::Unsigned:
      return static_cast<double>(v.as_unsigned());
    case Value::Kind::Signed:
      return static_cast<double>(v.as_signed());
    default:
      return std::unexpected(invalid_type(v, "f64"));
  }
}

Result<float> Codec<float>::read(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float:
      return static_cast<float>(v.as_float());
    case Value::Kind::Unsigned:
      return static_cast<float>(v.as_unsigned());
    case Value::Kind::Signed:
      return static_cast<float>(v.as_signed());
    default:
      return std::unexpected(invalid_type(v, "f32"));
  }
}

namespace detail {

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view expecting) {
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.as_unsigned() > max) return std::unexpected(invalid_value(v, expecting));
    return v.as_unsigned();
  }
  if (v.kind() == Value::Kind::Signed) return std::unexpected(invalid_value(v, expecting));
  return std::unexpected(invalid_type(v, expecting));
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expecting) {
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, expecting));
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  if (v.kind() == Value::Kind::Signed) {
    if (v.as_signed() < min) return std::unexpected(invalid_value(v, expecting));
    return v.as_signed();
  }
  return std::unexpected(invalid_type(v, expecting));
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

}  // namespace detail

}  // namespace velto_base::json
