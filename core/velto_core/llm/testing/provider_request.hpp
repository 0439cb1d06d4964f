#pragma once
// What the provider stand-in saw of the last request it was sent. The body stays text, read
// through compiled helpers: the JSON library is costly to compile in every test.
#include <cstddef>
#include <string>
#include <string_view>

namespace velto_core::llm::testing {

// The value at `pointer` ("/messages/0/content", "" for the whole) of the JSON `text` as
// compact JSON text with its keys in order; "" when `text` is not JSON or has no such value.
std::string json_at(std::string_view text, std::string_view pointer);
// `text` written as json_at writes it, for comparing with json_at.
inline std::string json_text(std::string_view text) { return json_at(text, ""); }
// The string at `pointer`; "" when there is none or the value is not a string.
std::string json_string_at(std::string_view text, std::string_view pointer);
// The number of elements or members of the value at `pointer` (0 when absent or null, 1 for a
// scalar).
std::size_t json_size_at(std::string_view text, std::string_view pointer);

struct Seen {
  std::string path;
  std::string authorization;
  std::string api_key;  // x-api-key
  std::string anthropic_version;
  std::string body;  // as sent
  int count = 0;

  std::string body_at(std::string_view pointer) const { return json_at(body, pointer); }
  std::string body_string(std::string_view pointer) const { return json_string_at(body, pointer); }
  bool body_has(std::string_view pointer) const { return !body_at(pointer).empty(); }
  std::size_t body_size(std::string_view pointer) const { return json_size_at(body, pointer); }
};

}  // namespace velto_core::llm::testing
