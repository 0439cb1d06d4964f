#pragma once
// Reading the externally tagged values of the trace records: a name given as a JSON string or
// as a one-member object holding the value's content ("the enumeration value reader").
// For the trace module's own sources.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_core::trace::reading {

// A tagged value: its name and, in the object form, its content.
struct Tagged {
  std::string_view name;
  const velto_base::json::Value* content = nullptr;  // none for the string form
  velto_base::json::Pos pos;
};

velto_base::json::Error expected_value(velto_base::json::Pos pos);

// The string form or a one-member object; anything else (null, numbers, arrays, booleans, an
// empty object, a second member) is "expected value".
[[nodiscard]] velto_base::json::Result<Tagged> read_tagged(const velto_base::json::Value& v);

// The position of `name` among `names`, or the unknown-variant error listing them all.
[[nodiscard]] velto_base::json::Result<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names, velto_base::json::Pos pos);

// A value without content: the string form, or the object form holding null.
[[nodiscard]] velto_base::json::Result<std::size_t> read_unit_value(const velto_base::json::Value& v, std::span<const std::string_view> names);

// The content of a variant with fields; the string form lacks it.
[[nodiscard]] velto_base::json::Result<const velto_base::json::Value*> struct_variant_content(const Tagged& t);

}  // namespace velto_core::trace::reading

namespace velto_core::trace::reading {

// null is none, anything else is read by C.
template <class C, class T>
struct Nullable {
  [[nodiscard]] static velto_base::json::Result<std::optional<T>> read(const velto_base::json::Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = C::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static void write(velto_base::json::Writer& w, const std::optional<T>& x) {
    if (x) {
      C::write(w, *x);
    } else {
      w.null();
    }
  }
};

}  // namespace velto_core::trace::reading

#include "velto_core/config/shared_values.hpp"

namespace velto_core::trace::reading {

using config::InputTransport;

// The settings' input transport, read as the trace records read every value set.
struct InputTransportValue {
  [[nodiscard]] static velto_base::json::Result<InputTransport> read(const velto_base::json::Value& v);
  static void write(velto_base::json::Writer& w, InputTransport t);
};

}  // namespace velto_core::trace::reading
