#pragma once
// Records to and from JSON, declared once per record.
//
// Every type that goes to JSON has a `velto_base::json::Codec<T>` with
//   static Result<T> read(const Value&);      // the whole value or an error, never a part
//   static void write(Writer&, const T&);
// Built in: bool, the integer widths (exact: no sign, fraction, exponent or out-of-range value
// is converted), float and double, std::string, std::optional<T> (null), std::vector<T>
// ("a sequence"), std::pair<A, B> ("a tuple of size 2") and std::array<T, N> ("an array of
// length N").
//
// A record lists its members once, in declaration order; reading and writing follow from it:
//
//   // engine_info.hpp, at global scope (a specialisation cannot live in another namespace):
//   VELTO_JSON_CODEC(velto_core::trace::EngineInfo);
//
//   // engine_info.cpp
//   namespace json = velto_base::json;
//   constexpr auto kEngineInfo = json::Fields{
//       json::req("asr", &EngineInfo::asr),            // missing: "missing field `asr`"
//       json::opt("vad", &EngineInfo::vad),            // missing: the member's {} (here none)
//       json::opt("retries", &EngineInfo::retries, +[] { return 3u; }),  // missing: 3
//       json::opt_omit("local_profile", &EngineInfo::local_profile),     // left out when none
//       json::req<AudioSourceCodec>("source", &EngineInfo::source),      // own reader/writer
//   };
//   VELTO_JSON_RECORD(velto_core::trace::EngineInfo, "struct EngineInfo", kEngineInfo)
//
// Reading a record: an object whose keys come in any order, unknown keys skipped with their
// values, a known key given twice refused ("duplicate field `x`"), then the first missing
// required member in declaration order refused and every other missing member defaulted;
// or the positional array of all its member values; any other JSON value is
// "invalid type: <found>, expected struct EngineInfo".
// VELTO_JSON_RECORD_SHORT_ARRAYS instead lets the positional array end early: the members left
// off take their defaults unless they are required there (every req() member, and an opt()
// member wrapped in json::pos_req(...)), which is "invalid length <position>, expected struct
// EngineInfo with 8 elements"; an element past the last member is "trailing characters".
//
// A closed value set:
//
//   enum class PasteCombo { Standard, TerminalCtrlShiftV };
//   template <> struct velto_base::json::Codec<PasteCombo> : velto_base::json::EnumCodec<PasteCombo> {
//     static constexpr std::string_view expecting = "enum PasteCombo";
//     static constexpr velto_base::json::Name<PasteCombo> names[] = {
//         {"standard", PasteCombo::Standard}, {"terminal_ctrl_shift_v", PasteCombo::TerminalCtrlShiftV}};
//   };
//
// read from "standard" or {"standard": null}; another name is "unknown variant `x`, expected
// `standard` or `terminal_ctrl_shift_v`" (every name of `names`, aliases included, in order);
// written as the first name of the value that is not an alias.
//
// A value with a payload ({"picked": "id"}, {"track_lost": {"track": "system"}}) is read with
// read_variant_tag(value, "enum X") and then its payload with read<T> or
// read_record<T>(*tag->payload, "struct variant X::TrackLost", kFields); unknown names with
// unknown_variant(name, names, tag->pos).
//
// Entry points: from_text<T>(text) (errors carry line and column), read<T>(value),
// to_text(record, Style::Compact or Style::Pretty). Error::text() is the message with
// " at line L column C" when the value came from text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"

namespace velto_base::json {

template <class T>
struct Codec;

template <class T>
[[nodiscard]] Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}

template <class T>
void write(Writer& w, const T& x) {
  Codec<T>::write(w, x);
}

template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return Codec<T>::read(*v);
}

// The writer's refusal, if a record's writer refuses it.
template <class T>
[[nodiscard]] std::expected<std::string, std::string> to_text(const T& x, Style style = Style::Compact) {
  Writer w(style);
  Codec<T>::write(w, x);
  return std::move(w).finish();
}

// ---- primitives ----

template <>
struct Codec<bool> {
  [[nodiscard]] static Result<bool> read(const Value& v);
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
  [[nodiscard]] static Result<std::string> read(const Value& v);
  // Into a member in place (see detail::read_into).
  static bool read_into(const Value& v, std::string& out, Error& err);
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

namespace detail {
// `out` read from `v` by the codec C, in place where C can (no moves of a whole result): false
// with `err` set, `out` then left in no particular state.
template <class C, class M>
bool read_into(const Value& v, M& out, Error& err) {
  if constexpr (requires { C::read_into(v, out, err); }) {
    return C::read_into(v, out, err);
  } else {
    auto r = C::read(v);
    if (!r) {
      err = std::move(r.error());
      return false;
    }
    out = std::move(*r);
    return true;
  }
}
}  // namespace detail

template <>
struct Codec<double> {
  [[nodiscard]] static Result<double> read(const Value& v);
  static void write(Writer& w, double f) { w.float64(f); }
};

template <>
struct Codec<float> {
  [[nodiscard]] static Result<float> read(const Value& v);
  static void write(Writer& w, float f) { w.float32(f); }
};

namespace detail {
// An integer within [min, max]; `expecting` is "u32", "i64"...
[[nodiscard]] Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view expecting);
[[nodiscard]] Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expecting);
}  // namespace detail

#define VELTO_JSON_UNSIGNED(T, NAME)                                                                  \
  template <>                                                                                         \
  struct Codec<T> {                                                                                   \
    [[nodiscard]] static Result<T> read(const Value& v) {                                                           \
      auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), NAME);                         \
      if (!r) return std::unexpected(std::move(r.error()));                                           \
      return static_cast<T>(*r);                                                                      \
    }                                                                                                 \
    static void write(Writer& w, T x) { w.unsigned_number(x); }                                       \
  };
VELTO_JSON_UNSIGNED(std::uint8_t, "u8")
VELTO_JSON_UNSIGNED(std::uint16_t, "u16")
VELTO_JSON_UNSIGNED(std::uint32_t, "u32")
VELTO_JSON_UNSIGNED(std::uint64_t, "u64")
#undef VELTO_JSON_UNSIGNED

#define VELTO_JSON_SIGNED(T, NAME)                                                                              \
  template <>                                                                                                   \
  struct Codec<T> {                                                                                             \
    [[nodiscard]] static Result<T> read(const Value& v) {                                                                     \
      auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), NAME);      \
      if (!r) return std::unexpected(std::move(r.error()));                                                     \
      return static_cast<T>(*r);                                                                                \
    }                                                                                                           \
    static void write(Writer& w, T x) { w.signed_number(x); }                                                   \
  };
VELTO_JSON_SIGNED(std::int32_t, "i32")
VELTO_JSON_SIGNED(std::int64_t, "i64")
#undef VELTO_JSON_SIGNED

// ---- containers ----

// null is none; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  [[nodiscard]] static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static bool read_into(const Value& v, std::optional<T>& out, Error& err)
    requires std::is_default_constructible_v<T>
  {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return detail::read_into<Codec<T>>(v, out.emplace(), err);
  }
  static void write(Writer& w, const std::optional<T>& x) {
    if (x) {
      Codec<T>::write(w, *x);
    } else {
      w.null();
    }
  }
};

// A JSON array (null refused); the first element that fails fails the list.
template <class T>
struct Codec<std::vector<T>> {
  [[nodiscard]] static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      auto r = Codec<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  // Not for bool, whose list hands out proxies instead of references.
  static bool read_into(const Value& v, std::vector<T>& out, Error& err)
    requires(std::is_default_constructible_v<T> && !std::is_same_v<T, bool>)
  {
    if (!v.is_array()) {
      err = invalid_type(v, "a sequence");
      return false;
    }
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      if (!detail::read_into<Codec<T>>(item, out.emplace_back(), err)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  [[nodiscard]] static Result<std::pair<A, B>> read(const Value& v) {
    static constexpr std::string_view kExpecting = "a tuple of size 2";
    if (!v.is_array()) return std::unexpected(invalid_type(v, kExpecting));
    if (v.items().size() != 2) return std::unexpected(invalid_length(v.items().size(), kExpecting, v.pos()));
    auto a = Codec<A>::read(v.items()[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = Codec<B>::read(v.items()[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
  static void write(Writer& w, const std::pair<A, B>& x) {
    w.begin_array();
    Codec<A>::write(w, x.first);
    Codec<B>::write(w, x.second);
    w.end_array();
  }
};

namespace detail {
std::string array_of_length(std::size_t n);
}

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  [[nodiscard]] static Result<std::array<T, N>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, detail::array_of_length(N)));
    if (v.items().size() != N) {
      return std::unexpected(invalid_length(v.items().size(), detail::array_of_length(N), v.pos()));
    }
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Codec<T>::read(v.items()[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    return out;
  }
  static void write(Writer& w, const std::array<T, N>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};

// ---- closed value sets ----

template <class E>
struct Name {
  std::string_view text;
  E value;
  bool alias = false;  // accepted when read, never written
};

template <class E>
[[nodiscard]] Result<E> from_name(std::string_view text, Pos pos = {}) {
  for (const auto& n : Codec<E>::names) {
    if (n.text == text) return n.value;
  }
  std::vector<std::string_view> accepted;
  for (const auto& n : Codec<E>::names) accepted.push_back(n.text);
  return std::unexpected(unknown_variant(text, accepted, pos));
}

template <class E>
std::string_view name_of(E e) {
  for (const auto& n : Codec<E>::names) {
    if (!n.alias && n.value == e) return n.text;
  }
  return {};
}

// Base of a value set's codec; the set supplies `expecting` and `names`.
template <class E>
struct EnumCodec {
  [[nodiscard]] static Result<E> read(const Value& v) {
    auto tag = read_variant_tag(v, Codec<E>::expecting);
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tag->payload && !tag->payload->is_null()) return std::unexpected(invalid_type(*tag->payload, "unit"));
    return from_name<E>(tag->name, tag->pos);
  }
  static void write(Writer& w, E e) { w.string(name_of(e)); }
};

// ---- records ----

template <class T, class M, class C>
struct Field {
  using codec = C;
  std::string_view key;
  M T::*member;
  bool required;
  M (*missing)();   // an optional member's value when its key is absent; nullptr: M{}
  bool omit_empty;  // an empty optional is left out, key and value, by the writer
  bool pos_required = required;  // in a short positional array (VELTO_JSON_RECORD_SHORT_ARRAYS)
};

// The member must stand in a short positional array even though its key may be missing (a
// record read as a short array takes the default only of the members that have one).
template <class F>
constexpr F pos_req(F f) {
  f.pos_required = true;
  return f;
}

template <class C = void, class T, class M>
constexpr auto req(std::string_view key, M T::*member) {
  using Co = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Co>{key, member, true, nullptr, false, true};
}

template <class C = void, class T, class M>
constexpr auto opt(std::string_view key, M T::*member, std::type_identity_t<M> (*missing)() = nullptr) {
  using Co = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Co>{key, member, false, missing, false, false};
}

template <class C = void, class T, class M>
constexpr auto opt_omit(std::string_view key, M T::*member) {
  using Co = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Co>{key, member, false, nullptr, true, false};
}

namespace detail {

// One member of a record, its type erased: the record reader and writer are compiled once
// (codec.cpp) and call back through these for each member.
struct FieldOps {
  std::string_view key;
  bool required;
  bool pos_required;
  const void* field;  // the Field<T, M, C> these act on
  bool (*read)(const void* field, const Value& v, void* out, Error& err);
  void (*set_default)(const void* field, void* out);
  // Writes key and value, or nothing when an empty optional is left out.
  void (*write)(const void* field, Writer& w, const void* x);
};

template <class T, class F>
bool read_member(const void* field, const Value& v, void* out, Error& err) {
  const auto& f = *static_cast<const F*>(field);
  return read_into<typename F::codec>(v, static_cast<T*>(out)->*f.member, err);
}

template <class T, class F>
void default_member(const void* field, void* out) {
  const auto& f = *static_cast<const F*>(field);
  if (f.missing) {
    static_cast<T*>(out)->*f.member = f.missing();
  } else {
    static_cast<T*>(out)->*f.member = {};
  }
}

template <class T, class F>
void write_member(const void* field, Writer& w, const void* x) {
  const auto& f = *static_cast<const F*>(field);
  const auto& member = static_cast<const T*>(x)->*f.member;
  if constexpr (requires { member.has_value(); }) {
    if (f.omit_empty && !member.has_value()) return;
  }
  w.key(f.key);
  F::codec::write(w, member);
}

template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr explicit FieldSlots(const F&... f) : FieldSlot<I, F>{f}... {}
  template <class T>
  std::array<FieldOps, sizeof...(F)> ops() const {
    return {FieldOps{FieldSlot<I, F>::field.key, FieldSlot<I, F>::field.required, FieldSlot<I, F>::field.pos_required,
                     &static_cast<const FieldSlot<I, F>&>(*this).field, &read_member<T, F>, &default_member<T, F>, &write_member<T, F>}...};
  }
};

// For an object, the first key that is no member's: the unknown-field error naming every member.
bool refuse_unknown_keys(const Value& v, std::span<const FieldOps> ops, Error& err);

// Reads `v` into `out` (value-initialised) by the members' operations; false with `err` set.
bool read_fields(const Value& v, std::string_view expecting, std::span<const FieldOps> ops, void* out,
                 bool short_arrays, Error& err);
void write_fields(Writer& w, std::span<const FieldOps> ops, const void* x);

}  // namespace detail

// A record's field list: `Fields{req(...), opt(...), ...}`. A flat aggregate rather than a
// std::tuple, whose recursive instantiation was most of the compile time of every record file.
template <class... F>
struct Fields : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t size = sizeof...(F);
  constexpr Fields(const F&... f) : detail::FieldSlots<std::index_sequence_for<F...>, F...>(f...) {}
};

// A record's members one at a time, for a reader that takes each from a place of its own (a
// command reads each of its arguments under its key): `fields.template ops<T>()`.
using MemberOps = detail::FieldOps;

// `short_arrays`: the positional form may end early, each missing member taking its default
// unless it is required there ("invalid length <position>"), and an element past the last
// member is "trailing characters". Otherwise the array must hold every member.
template <class T, class Fs>
[[nodiscard]] Result<T> read_record(const Value& v, std::string_view expecting, const Fs& fields, bool short_arrays = false) {
  const auto ops = fields.template ops<T>();
  T out{};
  Error err;
  if (!detail::read_fields(v, expecting, ops, &out, short_arrays, err)) return std::unexpected(std::move(err));
  return out;
}

// The same for text from outside (a model's answer): a key the record does not have is refused
// with "unknown field `x`, expected ..." instead of skipped.
template <class T, class Fs>
[[nodiscard]] Result<T> read_record_strict(const Value& v, std::string_view expecting, const Fs& fields,
                                           bool short_arrays = false) {
  const auto ops = fields.template ops<T>();
  T out{};
  Error err;
  if (!detail::refuse_unknown_keys(v, ops, err)) return std::unexpected(std::move(err));
  if (!detail::read_fields(v, expecting, ops, &out, short_arrays, err)) return std::unexpected(std::move(err));
  return out;
}

template <class T, class Fs>
void write_record(Writer& w, const T& x, const Fs& fields) {
  const auto ops = fields.template ops<T>();
  detail::write_fields(w, ops, &x);
}

}  // namespace velto_base::json

namespace velto_base::json::detail {
// "struct EngineInfo" is "EngineInfo".
constexpr std::string_view record_name_of(std::string_view expecting) {
  return expecting.starts_with("struct ") ? expecting.substr(7) : expecting;
}
}  // namespace velto_base::json::detail

// Declares the codec of a record at global scope; define it with VELTO_JSON_RECORD. The
// record's name (record_name()) is what the interface calls its type.
#define VELTO_JSON_CODEC(T)                                     \
  template <>                                                   \
  struct velto_base::json::Codec<T> {                           \
    [[nodiscard]] static velto_base::json::Result<T> read(const velto_base::json::Value& v); \
    static void write(velto_base::json::Writer& w, const T& x); \
    static std::string_view record_name();                      \
  }

// The name of a declared record whose reader and writer are written by hand.
#define VELTO_JSON_RECORD_NAME(T, NAME) \
  std::string_view velto_base::json::Codec<T>::record_name() { return NAME; }

// The same for a record whose positional form may end early (see read_record).
#define VELTO_JSON_RECORD_SHORT_ARRAYS(T, EXPECTING, FIELDS)                                      \
  velto_base::json::Result<T> velto_base::json::Codec<T>::read(const velto_base::json::Value& v) { \
    return velto_base::json::read_record<T>(v, EXPECTING, FIELDS, true);                           \
  }                                                                                                \
  void velto_base::json::Codec<T>::write(velto_base::json::Writer& w, const T& x) {                \
    velto_base::json::write_record(w, x, FIELDS);                                                  \
  }                                                                                                \
  [[maybe_unused]] std::string_view velto_base::json::Codec<T>::record_name() {                    \
    return velto_base::json::detail::record_name_of(EXPECTING);                                    \
  }

// Defines a declared record codec from its field list (at global scope, in one .cpp). A record
// of a test's own, in an unnamed namespace, may never be asked its name.
#define VELTO_JSON_RECORD(T, EXPECTING, FIELDS)                                                   \
  velto_base::json::Result<T> velto_base::json::Codec<T>::read(const velto_base::json::Value& v) { \
    return velto_base::json::read_record<T>(v, EXPECTING, FIELDS);                                 \
  }                                                                                                \
  void velto_base::json::Codec<T>::write(velto_base::json::Writer& w, const T& x) {                \
    velto_base::json::write_record(w, x, FIELDS);                                                  \
  }                                                                                                \
  [[maybe_unused]] std::string_view velto_base::json::Codec<T>::record_name() {                    \
    return velto_base::json::detail::record_name_of(EXPECTING);                                    \
  }
