#pragma once
// The JSON that passes between the window shell and its pages, kept apart from the GTK code so
// that only this file compiles the JSON library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto_platform::desktop {

// A JavaScript string literal; the text must be valid UTF-8.
std::string script_string(std::string_view text);
// The same with invalid UTF-8 replaced, for text from anywhere (error messages).
std::string script_string_replacing(std::string_view text);

// A call from a page: {"token": "...", "id": 1, "cmd": "...", "args": {...}}.
struct PageMessage {
  std::string token;
  std::uint64_t id = 0;
  std::string cmd;
  std::string args;  // compact JSON; "{}" when missing or null
};
// Nothing unless the text is an object with a string token and cmd and an unsigned id.
std::optional<PageMessage> read_page_message(std::string_view text);

}  // namespace velto_platform::desktop
