#pragma once
// The interface's name for the type of a reply or an event's payload, as its TypeScript
// declarations spell it: "SettingsView", "AsrModelRow[]", "CalendarPrompt | null", "null".
// A record is named by its codec (the name its VELTO_JSON_RECORD gives it), a value set by its
// codec's `expecting`; the interface's own check compares these with its declarations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::records {

// A type the interface names itself, where neither rule fits (a unit record that is written as
// null, a value set written by a member codec).
template <class T>
struct InterfaceName;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

constexpr std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}
}  // namespace detail

template <class T>
std::string interface_type() {
  if constexpr (requires { InterfaceName<T>::name; }) {
    return std::string(InterfaceName<T>::name);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (detail::IsOptional<T>::value) {
    return interface_type<typename T::value_type>() + " | null";
  } else if constexpr (detail::IsVector<T>::value) {
    const std::string item = interface_type<typename T::value_type>();
    return (item.find(' ') == std::string::npos ? item : "(" + item + ")") + "[]";
  } else if constexpr (requires { velto_base::json::Codec<T>::expecting; }) {
    return std::string(detail::strip_prefix(velto_base::json::Codec<T>::expecting, "enum "));
  } else {
    return std::string(velto_base::json::Codec<T>::record_name());
  }
}

}  // namespace velto_app_lib::records
