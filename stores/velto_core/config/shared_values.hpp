#pragma once
// Value sets and records of the settings that the trace records, the calendar records and the
// language-model gateway name too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/json/codec.hpp"

namespace velto_core::config {

// How an input or output device is attached, as audio capture classifies it.
enum class InputTransport : std::uint8_t { BuiltIn, Usb, Bluetooth, Iphone, Virtual, Other };

enum class CalendarProvider : std::uint8_t { Google, Microsoft, Apple };

// The hosted language-model provider of a cleanup route.
enum class CloudProvider : std::uint8_t { OpenRouter, OpenAi, Anthropic };

// The user's own OpenAI-compatible server, as the settings keep it.
struct OwnServerConfig {
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> context_tokens;
  friend bool operator==(const OwnServerConfig&, const OwnServerConfig&) = default;
};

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

template <>
struct velto_base::json::Codec<velto_core::config::CloudProvider>
    : velto_base::json::EnumCodec<velto_core::config::CloudProvider> {
  using E = velto_core::config::CloudProvider;
  static constexpr std::string_view expecting = "enum CloudProvider";
  static constexpr velto_base::json::Name<E> names[] = {{"open_router", E::OpenRouter, true},
                                                        {"openrouter", E::OpenRouter},
                                                        {"open_ai", E::OpenAi, true},
                                                        {"openai", E::OpenAi},
                                                        {"anthropic", E::Anthropic}};
};

VELTO_JSON_CODEC(velto_core::config::OwnServerConfig);
