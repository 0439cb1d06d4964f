#pragma once
// Value sets shared by the settings, the trace records and the calendar records.
#include <cstdint>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_core::config {

// How an input or output device is attached, as audio capture classifies it.
enum class InputTransport : std::uint8_t { BuiltIn, Usb, Bluetooth, Iphone, Virtual, Other };

enum class CalendarProvider : std::uint8_t { Google, Microsoft, Apple };

// The written name: "built_in", "usb", ...
std::string_view serialize_input_transport(InputTransport t);
// The transport of that name, or the unknown-value error listing the six names.
[[nodiscard]] velto_base::json::Result<InputTransport> input_transport_from_name(std::string_view name);

}  // namespace velto_core::config

template <>
struct velto_base::json::Codec<velto_core::config::InputTransport>
    : velto_base::json::EnumCodec<velto_core::config::InputTransport> {
  using E = velto_core::config::InputTransport;
  static constexpr std::string_view expecting = "enum InputTransport";
  static constexpr velto_base::json::Name<E> names[] = {
      {"built_in", E::BuiltIn}, {"usb", E::Usb},         {"bluetooth", E::Bluetooth},
      {"iphone", E::Iphone},    {"virtual", E::Virtual}, {"other", E::Other}};
};

template <>
struct velto_base::json::Codec<velto_core::config::CalendarProvider>
    : velto_base::json::EnumCodec<velto_core::config::CalendarProvider> {
  using E = velto_core::config::CalendarProvider;
  static constexpr std::string_view expecting = "enum CalendarProvider";
  static constexpr velto_base::json::Name<E> names[] = {
      {"google", E::Google}, {"microsoft", E::Microsoft}, {"apple", E::Apple}};
};
