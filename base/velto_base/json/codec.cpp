/*
 * Reads JSON values into scalars and whole records, and writes records back. The scalar readers
 * pick by the value's kind and separate a wrong type from a number out of range. Records go
 * through read_fields and write_fields, which know a member only by its FieldOps entry: function
 * pointers that cast the untyped record and field pointers back to their types. Errors travel up
 * unchanged, and the first one ends the read.
 */
#include "velto_base/json/codec.hpp"

#include <array>
#include <cmath>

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

// On a wrong kind `out` keeps what it held.
bool Codec<std::string>::read_into(const Value& v, std::string& out, Error& err) {
  if (!v.is_string()) {
    err = invalid_type(v, "a string");
    return false;
  }
  out.assign(v.as_string());
  return true;
}

Result<double> Codec<double>::read(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float:
      return v.as_float();
    case Value::Kind::Unsigned:
      // A double holds integers exactly up to 2^53; above that this may round, so 9007199254740993
      // reads as 9007199254740992.
      return static_cast<double>(v.as_unsigned());
    case Value::Kind::Signed:
      return static_cast<double>(v.as_signed());
    default:
      return std::unexpected(invalid_type(v, "f64"));
  }
}

Result<float> Codec<float>::read(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float: {
      // A number beyond the float range would read as infinity, which has no written form.
      const auto f = static_cast<float>(v.as_float());
      if (!std::isfinite(f)) return std::unexpected(invalid_value(v, "f32"));
      return f;
    }
    case Value::Kind::Unsigned:
      // No finite check is needed: the largest 64-bit integer is about 1.8e19, far below the float
      // limit of about 3.4e38. Only precision can be lost.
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
  // Still an integer, so the complaint is about its value, not its type: -1 read as u32 gives
  // "invalid value", while 1.5 gives "invalid type".
  if (v.kind() == Value::Kind::Signed) return std::unexpected(invalid_value(v, expecting));
  return std::unexpected(invalid_type(v, expecting));
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expecting) {
  if (v.kind() == Value::Kind::Unsigned) {
    // `max` must not be negative, or the cast would turn it into a huge bound. For i32, 2147483648
    // stops here, and what passes fits the signed result.
    if (v.as_unsigned() > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, expecting));
    return static_cast<std::int64_t>(v.as_unsigned());
  }
  if (v.kind() == Value::Kind::Signed) {
    // Only the lower bound is tested, so this branch relies on Signed carrying negative numbers,
    // with the others arriving as Unsigned.
    if (v.as_signed() < min) return std::unexpected(invalid_value(v, expecting));
    return v.as_signed();
  }
  return std::unexpected(invalid_type(v, expecting));
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

namespace {

// The first member of that key (the list's size when none).
std::size_t field_index(std::span<const FieldOps> ops, std::string_view key) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].key == key) return i;
  }
  return ops.size();
}

}  // namespace

bool refuse_unknown_keys(const Value& v, std::span<const FieldOps> ops, Error& err) {
  // Arrays and other kinds have no keys to check; read_fields judges them afterwards.
  if (!v.is_object()) return true;
  for (const auto& m : v.members()) {
    if (field_index(ops, m.key) < ops.size()) continue;
    std::vector<std::string_view> keys;
    keys.reserve(ops.size());
    for (const auto& op : ops) keys.push_back(op.key);
    err = unknown_field(m.key, keys, m.key_pos);
    return false;
  }
  return true;
}

// `out` must point to the record type `ops` was built for, since each operation casts it back from
// void. On failure it may be partly filled, so the caller must drop it.
bool read_fields(const Value& v, std::string_view expecting, std::span<const FieldOps> ops, void* out,
                 bool short_arrays, Error& err) {
  const std::size_t count = ops.size();
  if (v.is_object()) {
    // Records have a few dozen members at most: the marks stay on the stack.
    constexpr std::size_t kOnStack = 64;
    std::array<bool, kOnStack> seen_small{};
    std::vector<bool> seen_large(count > kOnStack ? count : 0);
    const auto seen_at = [&](std::size_t i) -> bool { return count > kOnStack ? seen_large[i] : seen_small[i]; };
    const auto mark = [&](std::size_t i) {
      if (count > kOnStack) {
        seen_large[i] = true;
      } else {
        seen_small[i] = true;
      }
    };
    // Members mostly come in the order the record lists them: the one after the last found
    // is tried first.
    std::size_t next = 0;
    for (const auto& m : v.members()) {
      // With members spoken, count, note and the keys count, spoken: count misses the guess and is
      // searched for (1), then spoken is compared with note and searched for (0). An unknown key
      // leaves `next` as it was.
      const std::size_t i = next < count && ops[next].key == m.key ? next : field_index(ops, m.key);
      if (i == count) continue;
      next = i + 1;
      // Tested before the value is read, so a repeated key is reported even if its second value is
      // also bad.
      if (seen_at(i)) {
        err = duplicate_field(m.key, m.key_pos);
        return false;
      }
      mark(i);
      if (!ops[i].read(ops[i].field, m.value, out, err)) return false;
    }
    // Runs after all keys are in, because a member may come last in the text. Going by `ops` makes
    // the first missing required member in declaration order the one reported.
    for (std::size_t i = 0; i < count; ++i) {
      if (seen_at(i)) continue;
      if (ops[i].required) {
        err = missing_field(ops[i].key, v.pos());
        return false;
      }
      ops[i].set_default(ops[i].field, out);
    }
    return true;
  }
  if (v.is_array() && short_arrays) {
    const auto items = v.items();
    if (items.size() > count) {
      err = Error{"trailing characters", items[count].pos()};
      return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (k < items.size()) {
        if (!ops[k].read(ops[k].field, items[k], out, err)) return false;
      } else if (ops[k].pos_required) {
        // `k` is the position of the member that is lacking, not the array's length: two items, an
        // optional third member and a required fourth give 3.
        err = invalid_length(k, with_elements(expecting, count), v.pos());
        return false;
      } else {
        ops[k].set_default(ops[k].field, out);
      }
    }
    return true;
  }
  if (v.is_array()) {
    // Optional members count too: here one is left empty by a null in its place, if its codec
    // takes null, and set_default is not called.
    if (v.items().size() != count) {
      err = invalid_length(v.items().size(), with_elements(expecting, count), v.pos());
      return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (!ops[k].read(ops[k].field, v.items()[k], out, err)) return false;
    }
    return true;
  }
  err = invalid_type(v, expecting);
  return false;
}

void write_fields(Writer& w, std::span<const FieldOps> ops, const void* x) {
  w.begin_object();
  // An operation may write nothing, when its member is an empty optional marked to be left out.
  for (const auto& op : ops) op.write(op.field, w, x);
  w.end_object();
}

}  // namespace detail

}  // namespace velto_base::json
