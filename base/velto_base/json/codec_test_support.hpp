#pragma once
// For tests only: two records and an enum with their codecs declared, so that the tests of
// reading, writing and trees share one definition (in codec_test.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_base::json::test_records {

enum class Provider { OpenRouter, OpenAi, Anthropic };

struct Entry {
  std::string spoken;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  std::optional<Provider> provider;
  std::vector<std::string> tags;
};

struct Outer {
  Entry entry;
  std::array<std::uint64_t, 2> pair{};
  std::optional<float> level;
};

}  // namespace velto_base::json::test_records

template <>
struct velto_base::json::Codec<velto_base::json::test_records::Provider>
    : velto_base::json::EnumCodec<velto_base::json::test_records::Provider> {
  using Provider = velto_base::json::test_records::Provider;
  static constexpr std::string_view expecting = "enum Provider";
  static constexpr velto_base::json::Name<Provider> names[] = {
      {"open_router", Provider::OpenRouter, true}, {"openrouter", Provider::OpenRouter},
      {"open_ai", Provider::OpenAi, true},         {"openai", Provider::OpenAi},
      {"anthropic", Provider::Anthropic}};
};

VELTO_JSON_CODEC(velto_base::json::test_records::Entry);
VELTO_JSON_CODEC(velto_base::json::test_records::Outer);
