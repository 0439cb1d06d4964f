#pragma once
// The clipboard and simulated keys on X11. Our process owns CLIPBOARD while it holds content
// and serves every request for it from its own thread; keys are sent through XTest.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "velto_platform/input/clipboard.hpp"

namespace velto_platform::input {

// Whether DISPLAY names a display that takes a connection.
bool x11_display_answers();

// Both connect to the display that DISPLAY names.
[[nodiscard]] std::expected<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard();
[[nodiscard]] std::expected<std::shared_ptr<Keyboard>, std::string> open_x11_keyboard();

}  // namespace velto_platform::input
